/*
 * Builds an alert's texts by copying the cause and replacing its description, reason and
 * suggestion. The reason comes from the first source that applies: the package entries listed in
 * the cause's user info, then an errno in its code, then the cause's own words. Entries come first
 * because they say which piece of the package failed, which a bare errno cannot. The work keeps no
 * state, so calls may come in whatever order.
 */
#include "project/document/DocumentFailure.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"

#include <QFileInfo>
#include <QStringList>

#include <cerrno>

const char* const DocumentPackageEntriesKey = "DocumentPackageEntries";

namespace {

QString text(const char* key) { return QBLLocalizedString(QString::fromLatin1(key)); }

// File-system failures carry the errno as their code (PlatformError::fromErrno).
bool isErrno(const PlatformError& error)
{
    // The upper bound keeps out Cocoa's own file-reading codes, which begin at 256: ENOENT (2)
    // counts as an errno, 260 does not.
    return error.domain == QLatin1String(PlatformErrorCocoaDomain) && error.code > 0 && error.code < 256;
}

// Why an entry could not be read, naming it.
QString entryReason(const PlatformError& cause, const QString& entry)
{
    const char* key = "DocumentFailure_entryUnreadable";
    // A Cocoa error that is no errno means the entry was read but made no sense, so it is called
    // damaged. Errors of other domains keep their own words.
    if (isErrno(cause)) {
        switch (int(cause.code)) {
        case ELOOP: key = "DocumentFailure_entryLink"; break;
        case EISDIR: key = "DocumentFailure_entryFolder"; break;
        case ENOTDIR: key = "DocumentFailure_entryNotFolder"; break;
        case EINVAL: key = "DocumentFailure_entryNotFile"; break;
        case EFBIG: key = "DocumentFailure_entryTooLarge"; break;
        case EACCES:
        case EPERM: key = "DocumentFailure_entryPermission"; break;
        // Returns here because this text takes two arguments, the entry and the system's words,
        // while the shared return below passes the entry alone.
        default: return cocoaFormat(text("DocumentFailure_entryUnreadable"), entry, cause.localizedDescription());
        }
    } else if (cause.domain == QLatin1String(PlatformErrorCocoaDomain)) {
        key = "DocumentFailure_entryDamaged";
    } else {
        return cocoaFormat(text("DocumentFailure_entryUnreadable"), entry, cause.localizedDescription());
    }
    return cocoaFormat(text(key), entry);
}

}  // namespace

PlatformError documentFailureError(const PlatformError& cause, DocumentFailure failure, const QUrl& package)
{
    const QString documentName = QBLExtension::filename(package);
    PlatformError error = cause;
    const bool saving = failure == DocumentFailure::Saving;
    // Written to the copy; `cause` keeps its own description, which the last branch below still
    // reads.
    error.userInfo.insert(QString::fromLatin1(PlatformErrorDescriptionKey),
                          cocoaFormat(text(saving ? "DocumentFailure_saving" : "DocumentFailure_opening"), documentName));
    QString reason, suggestion;
    // Without the key this is an empty list, and the choice falls to the code or the cause's
    // words.
    const QStringList entries = cause.userInfo.value(QString::fromLatin1(DocumentPackageEntriesKey)).toStringList();
    if (!entries.isEmpty()) {
        reason = entryReason(cause, entries.first());
        // With entries a, b and c the reason explains a, the one the error belongs to, and a
        // second sentence lists “b”, “c”.
        if (entries.size() > 1) {
            QStringList others;
            for (qsizetype i = 1; i < entries.size(); ++i)
                others.append(QStringLiteral("“") + entries[i] + QStringLiteral("”"));
            reason += QLatin1Char(' ') + cocoaFormat(text("DocumentFailure_otherEntries"), others.join(QStringLiteral(", ")));
        }
        suggestion = text(saving ? "DocumentFailure_entriesSaveSuggestion" : "DocumentFailure_entriesSuggestion");
    } else if (isErrno(cause)) {
        switch (int(cause.code)) {
        case ENOSPC:
            reason = text("DocumentFailure_diskFull");
            suggestion = text("DocumentFailure_diskFullSuggestion");
            break;
        case EDQUOT:
            reason = text("DocumentFailure_quota");
            suggestion = text("DocumentFailure_diskFullSuggestion");
            break;
        case EROFS:
            reason = text("DocumentFailure_readOnly");
            suggestion = text("DocumentFailure_otherDiskSuggestion");
            break;
        case EACCES:
        case EPERM: {
            // The folder that holds the package: "Music" for /Users/me/Music/Song. A package
            // directly under the root gives an empty name, and the text that names no folder is
            // used.
            const QString folder = QFileInfo(QFileInfo(package.toLocalFile()).absolutePath()).fileName();
            reason = saving && !folder.isEmpty() ? cocoaFormat(text("DocumentFailure_noWritePermission"), folder)
                                                 : text(saving ? "DocumentFailure_noSavePermission" : "DocumentFailure_noOpenPermission");
            suggestion = text(saving ? "DocumentFailure_otherFolderSuggestion" : "DocumentFailure_permissionSuggestion");
            break;
        }
        case ENOENT:
        case ENOTDIR:
            // When saving, a missing path means the folder to save into; when opening, it means
            // the document itself.
            reason = text(saving ? "DocumentFailure_folderMissing" : "DocumentFailure_missing");
            suggestion = text(saving ? "DocumentFailure_otherFolderSuggestion" : "DocumentFailure_missingSuggestion");
            break;
        default:
            reason = cocoaFormat(text("DocumentFailure_systemReason"), cause.localizedDescription());
            break;
        }
    } else {
        // The document's own words ("is not a Sonavel document", "already
        // being saved") say it best.
        QStringList own;
        // Description first, then failure reason, joined by a space; an empty or absent one is
        // left out.
        for (const QString& key : {QString::fromLatin1(PlatformErrorDescriptionKey), QStringLiteral("NSLocalizedFailureReason")})
            if (const QString text = cause.userInfo.value(key).toString(); !text.isEmpty())
                own.append(text);
        reason = own.isEmpty() ? cocoaFormat(text("DocumentFailure_systemReason"), cause.localizedDescription())
                               : own.join(QLatin1Char(' '));
    }
    error.userInfo.insert(QStringLiteral("NSLocalizedFailureReason"), reason);
    // The copy may have brought along the cause's suggestion, which would not fit the new reason,
    // so having none here means removing it.
    if (suggestion.isEmpty())
        error.userInfo.remove(QStringLiteral("NSLocalizedRecoverySuggestion"));
    else
        error.userInfo.insert(QStringLiteral("NSLocalizedRecoverySuggestion"), suggestion);
    return error;
}
