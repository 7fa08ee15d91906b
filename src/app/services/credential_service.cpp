/*
 * Seals a secret into base64 text and opens it again, using libsodium's secretbox and a random key
 * kept in a file in the user's data folder. protect() reads that file, or creates it on first use,
 * hashes its key with a fixed text and seals under the result; unprotect() repeats the derivation
 * and undoes the sealing. The key file is the state the two share: without it, or with another one
 * in its place, texts sealed earlier cannot be opened. Buffers holding keys or the opened secret
 * are wiped after use.
 */
#include "app/services/credential_service.h"

#include "app/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qor {

namespace {

const QString kKeyFileName = QStringLiteral("api_key_protection.key");

// Mixed into the sealing key, so a text sealed by another program that happens
// to use the same key file cannot be opened here (and the other way round).
constexpr char kEntropy[] = "QOR-AzureOpenAI-ApiKey-v1-2026";
// sizeof counts the closing NUL as well, hence the minus one here and in sealing_key. Any change
// to the text makes keys that are already sealed impossible to open.
static_assert(sizeof(kEntropy) - 1 == 30, "the entropy is 30 bytes");

// sodium_init() may be called repeatedly and returns 1 when the library is already set up, so only
// a negative result is a failure.
void ensure_sodium() {
    if (sodium_init() < 0) throw CredentialOsError("The encryption library could not be initialised");
}

std::string errno_text(int err, const QString &what) {
    return "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + what.toStdString() + "'";
}

// Reads exactly the key's bytes from an owner-only regular file.
bool read_key_file(const QString &path, unsigned char *key, int *error) {
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW makes the open fail when the path itself is a symbolic link.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    struct stat st {};
    // The checks use the open descriptor, so they apply to the very file that is read. A file of
    // another type, owner or size is reported as EINVAL, which protect() does not take for a
    // missing file.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
              st.st_size == static_cast<off_t>(crypto_secretbox_KEYBYTES);
    size_t got = 0;
    // A read may return fewer bytes than asked for, so the loop goes on until the key is complete.
    // An end of file before that is a failure.
    while (ok && got < crypto_secretbox_KEYBYTES) {
        const ssize_t n = ::read(fd, key + got, crypto_secretbox_KEYBYTES - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        got += static_cast<size_t>(n);
    }
    *error = ok ? 0 : EINVAL;
    ::close(fd);
    return ok;
}

// Creates the key file with owner-only permissions, or reads the one another
// instance created a moment earlier.
void create_key_file(const QString &path, unsigned char *key) {
    const QString dir = QFileInfo(path).absolutePath();
    // mkpath() reports no more than success or failure, so EACCES stands for whatever the cause
    // was.
    if (!QDir().mkpath(dir)) throw CredentialOsError(errno_text(EACCES, dir));
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL lets one instance create the file; another one gets EEXIST and takes over the
    // existing key, so both seal with the same one.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // errno is saved at once because read_key_file makes system calls that can change it.
        const int err = errno;
        int read_error = 0;
        if (err == EEXIST && read_key_file(path, key, &read_error)) return;
        throw CredentialOsError(errno_text(err == EEXIST ? read_error : err, path));
    }
    ::fchmod(fd, 0600);  // whatever the umask
    // The key is made in the caller's buffer, so the bytes written here are the ones the caller
    // goes on to use.
    randombytes_buf(key, crypto_secretbox_KEYBYTES);
    size_t put = 0;
    bool ok = true;
    while (put < crypto_secretbox_KEYBYTES) {
        const ssize_t n = ::write(fd, key + put, crypto_secretbox_KEYBYTES - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        put += static_cast<size_t>(n);
    }
    const int err = errno;
    // The key is forced to disk before it is used, because a sealed text is worthless once its key
    // is lost.
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    // An incomplete file is removed; left in place, its wrong size would make later reads fail
    // instead of letting the key be created anew.
    if (!ok) {
        ::unlink(native.constData());
        sodium_memzero(key, crypto_secretbox_KEYBYTES);
        throw CredentialOsError(errno_text(err ? err : EIO, path));
    }
}

// The sealing key: the file's random key hashed with the fixed entropy.
void sealing_key(const unsigned char *file_key, unsigned char *out) {
    // The fixed text goes in as the hash's own key, for which libsodium accepts 16 to 64 bytes.
    // The output has the length secretbox needs.
    crypto_generichash(out, crypto_secretbox_KEYBYTES, file_key, crypto_secretbox_KEYBYTES,
                       reinterpret_cast<const unsigned char *>(kEntropy), sizeof(kEntropy) - 1);
}

bool is_base64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

} // namespace

// Accepts one spelling for each byte sequence. "QQ==" decodes to "A"; "QR==" differs in unused
// bits alone and is refused, because "A" encodes back to "QQ==". Empty text is valid and gives no
// bytes, and out is left untouched on failure.
bool strict_base64_decode(const QByteArray &text, QByteArray *out) {
    const qsizetype n = text.size();
    if (n % 4 != 0) return false;
    qsizetype pad = 0;
    if (n > 0 && text.at(n - 1) == '=') pad = (n > 1 && text.at(n - 2) == '=') ? 2 : 1;
    for (qsizetype i = 0; i < n - pad; ++i)
        if (!is_base64_char(text.at(i))) return false;
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding |
                                                            QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return false;
    // Unused bits of the last character must be zero, so one text has one meaning.
    if (decoded.decoded.toBase64() != text) return false;
    *out = std::move(decoded.decoded);
    return true;
}

QString WindowsCredentialService::key_file_path() {
    return QDir(paths::user_data_dir()).filePath(kKeyFileName);
}

QString WindowsCredentialService::protect(const QString &secret) {
    // An empty secret stays empty and creates no key file.
    if (secret.isEmpty()) return {};
    ensure_sodium();
    unsigned char file_key[crypto_secretbox_KEYBYTES];
    const QString path = key_file_path();
    int error = 0;
    if (!read_key_file(path, file_key, &error)) {
        // Only a missing file leads to a new key. Replacing one that exists but cannot be read
        // would make earlier sealed texts impossible to open.
        if (error != ENOENT) throw CredentialOsError(errno_text(error, path));
        create_key_file(path, file_key);
    }
    unsigned char key[crypto_secretbox_KEYBYTES];
    sealing_key(file_key, key);
    sodium_memzero(file_key, sizeof file_key);

    QByteArray plain = secret.toUtf8();
    // The layout is a 24-byte nonce, a 16-byte authentication tag and then the encrypted text: a
    // 10-byte secret takes 50 bytes, or 68 base64 characters.
    QByteArray sealed(static_cast<qsizetype>(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + plain.size(),
                      Qt::Uninitialized);
    auto *nonce = reinterpret_cast<unsigned char *>(sealed.data());
    // A new nonce for each call makes the same secret seal to a different text every time, so two
    // sealed texts cannot be compared to see whether the secrets match.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char *>(plain.constData()),
                          static_cast<unsigned long long>(plain.size()), nonce, key);
    sodium_memzero(key, sizeof key);
    sodium_memzero(plain.data(), static_cast<size_t>(plain.size()));
    return QString::fromLatin1(sealed.toBase64());
}

QString WindowsCredentialService::unprotect(const QString &protected_secret) {
    const QString text = protected_secret.trimmed();
    if (text.isEmpty()) return {};
    QByteArray sealed;
    if (!strict_base64_decode(text.toLatin1(), &sealed) || text.toLatin1() != text.toUtf8())
        throw CredentialValueError("The protected key is not valid base64 text");
    ensure_sodium();
    const auto header = static_cast<qsizetype>(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES);
    // The header is 40 bytes. Anything shorter would give the plain buffer a negative size;
    // exactly 40 can open to an empty secret.
    if (sealed.size() < header) throw CredentialOsError("The protected key is damaged");
    unsigned char file_key[crypto_secretbox_KEYBYTES];
    const QString path = key_file_path();
    int error = 0;
    // A missing key file is an error here and is not created, since a new key could not open this
    // text.
    if (!read_key_file(path, file_key, &error))
        throw CredentialOsError("The key of this user cannot be read: " + errno_text(error, path));
    unsigned char key[crypto_secretbox_KEYBYTES];
    sealing_key(file_key, key);
    sodium_memzero(file_key, sizeof file_key);

    const auto *nonce = reinterpret_cast<const unsigned char *>(sealed.constData());
    QByteArray plain(sealed.size() - header, Qt::Uninitialized);
    // The length passed covers the tag and the encrypted text but not the nonce: of 50 sealed
    // bytes 26 go in and 10 come out. A tag that does not match gives a non-zero result.
    const int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(plain.data()),
                                              nonce + crypto_secretbox_NONCEBYTES,
                                              static_cast<unsigned long long>(sealed.size()) - crypto_secretbox_NONCEBYTES,
                                              nonce, key);
    sodium_memzero(key, sizeof key);
    if (rc != 0)
        throw CredentialOsError("The protected key was sealed for another user or computer, or it is damaged");
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString out = utf8.decode(plain);
    // The result is kept in a variable so that the opened bytes are wiped before the exception is
    // thrown.
    const bool bad = utf8.hasError();
    sodium_memzero(plain.data(), static_cast<size_t>(plain.size()));
    if (bad) throw CredentialValueError("The opened key is not UTF-8 text");
    return out;
}

} // namespace qor
