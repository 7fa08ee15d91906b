#pragma once
// The API key is never written to disk as it was typed. protect() turns it
// into an opaque text that only the current user of this computer can turn
// back: the key is sealed (XSalsa20-Poly1305, libsodium's secretbox) under a
// random per-user key kept in a file that only its owner may read, in the
// per-user data folder. A copy of the sealed text is useless without that
// file, and any change to the text is detected when it is opened.
//
// The sealed text is strict standard base64 (A-Z, a-z, 0-9, "+", "/", "="
// padding, no line breaks) of nonce + ciphertext.
#include <QString>

#include <stdexcept>
#include <string>

namespace qor {

// The protection itself failed or refused to open a text: the key file is
// missing, unreadable or another one; the sealed bytes were changed.
class CredentialOsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The protected text is not strict base64, or what it opens to is not UTF-8.
class CredentialValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class WindowsCredentialService {
public:
    WindowsCredentialService() = delete;

    // The protected form of the key; empty text for an empty key. Creates the
    // per-user key file on first use. Throws CredentialOsError.
    static QString protect(const QString &secret);
    // The key back; empty text for an empty or blank input. Never creates the
    // key file. Throws CredentialOsError or CredentialValueError.
    static QString unprotect(const QString &protected_secret);

    // Where the per-user key lives (in the per-user data folder).
    static QString key_file_path();
};

// Strict base64 decoding: the standard alphabet with correct "=" padding and
// nothing else (no blanks, no line breaks). False for anything else.
bool strict_base64_decode(const QByteArray &text, QByteArray *out);

} // namespace qor
