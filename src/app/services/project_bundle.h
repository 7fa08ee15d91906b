#pragma once
// Helpers of the project bundle (ProjectDatabaseService::create_project_bundle,
// is_bundle_file and extract_project_bundle, in project_bundle.cpp) that the
// tests pin down: member names of archives made elsewhere, and which of them
// may be extracted.
#include <QByteArray>
#include <QString>
#include <optional>

namespace qor {

// The stored name bytes of a member: UTF-8 when the archive's UTF-8 flag is
// set; otherwise the first of UTF-8, CP949, EUC-KR and GBK that decodes
// strictly, else code page 437.
QString decode_zip_member_name(const QByteArray &raw, bool utf8_flag);

// The member's path relative to the extraction folder ("/" separated), or
// nothing when the name could land outside it or means nothing: a leading
// "/" or "\", a drive prefix ("C:"), any ".." part (with either separator),
// or no name at all.
std::optional<QString> safe_member_path(const QString &name);

// The last part of a stored path, split on both "/" and "\".
QString stored_path_base_name(const QString &path);

// The name of the folder a bundle is extracted into, from the bundle's file
// name without its extension. It always names one new folder inside the
// bundle's own folder: trailing dots and spaces go (Windows drops them, and
// "." or ".." would name the folder itself or its parent), characters that a
// folder name cannot hold on Windows become "_", a device name of Windows
// (CON, NUL, COM1...) gets a "_" in front, and what leaves nothing is
// "bundle".
QString bundle_extraction_folder_name(const QString &stem);

} // namespace qor
