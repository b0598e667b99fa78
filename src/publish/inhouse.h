#pragma once
#include <QString>
#include <optional>

namespace qvn {

// The in-house file server is a folder on this machine where the server's shares are
// mounted: a share is a sub-folder of it. Share and folder names are found without
// regard to case, as the server itself treats them ("JX" and "jx" are one share).

// Share paths of the places the publishing run uses ("\" separates, as the maker's
// staff write them).
inline constexpr const char16_t *kInhouseUploadFolder = u"Master\\upload\\";
inline constexpr const char16_t *kInhouseMasterDatabase = u"jx\\サポート課\\Master.accdb";
inline constexpr const char16_t *kInhouseUploadLogFolder = u"jx\\重点改善項目\\31_インターネット利用した改訂\\アップロードログ\\";

// The local path of a share path on the server folder: every component is taken as
// written when it exists so, else the one entry of its folder whose name equals it
// without regard to case. A share path ending in "\" names a folder and gives a path
// ending in "/". nullopt when the server is not configured or a component is not there
// (a folder must be a folder, the last component of a file path a file).
std::optional<QString> FindInhousePath(const QString &server, const QString &sharePath);

// The text the run reports for an in-house place it cannot reach.
QString InhouseDisplayPath(const QString &server, const QString &sharePath);

}  // namespace qvn
