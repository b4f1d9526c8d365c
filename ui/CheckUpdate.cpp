/*
 * Asks QueryNewVersion for an offer and, in its callback, either shows the main window or fills a
 * frmUpdate window with the offer's URL, checksum, source flag, description and versions and shows
 * it. The optional done callback then reports which path was taken. CheckForUpdateNow wraps this
 * with a static flag, so only one check runs at a time, and reports "latest version" when nothing
 * is found.
 */
#include "ui/CheckUpdate.h"

#include "core/settings/UserMessage.h"
#include "core/system/UpdateCheck.h"
#include "ui/frmUpdate.h"

#include <QLabel>

void CheckUpdate(const std::function<void()>& showMainWindow,
                 const std::function<void(bool found)>& done) {
    QueryNewVersion([showMainWindow, done](bool found, const UpdateOffer& offer) {
        if (!found) {
            if (showMainWindow)
                showMainWindow();
            if (done)
                done(false);
            return;
        }
        auto* window = new frmUpdate(showMainWindow);
        window->strURL = offer.downloadURL;
        window->strSHA256 = offer.sha256;
        window->bOfferFromSiteOverHttps = offer.fromSiteOverHttps;
        window->lblDescription->setText(offer.description);
        window->lblNewVersion->setText(QStringLiteral("New version:") + offer.version);
        window->lblCurrentVersion->setText(QStringLiteral("Current version:") +
                                           RunningVersionText());
        window->show();
        if (done)
            done(true);
    });
}

void CheckForUpdateNow(const std::function<void()>& showMainWindow) {
    // The flag is cleared only in done, so presses stay ignored until the query's callback has
    // run.
    static bool checking = false;
    if (checking)
        return;
    checking = true;
    CheckUpdate(showMainWindow, [](bool found) {
        checking = false;
        if (!found)
            reportToUser(QStringLiteral("This is the latest version!"));
    });
}
