/*
 * Connects the update query to the update window. CheckUpdate copies a found offer into a new
 * frmUpdate and shows it without waiting. CheckForUpdateNow wraps CheckUpdate for a manual check
 * and tells the user when nothing newer was found.
 */
#include "system/CheckUpdate.h"

#include "startup/UserMessage.h"
#include "system/UpdateCheck.h"
#include "system/frmUpdate.h"

#include <QLabel>

bool CheckUpdate(const std::function<void()>& showMainWindow) {
    UpdateOffer offer;
    if (!QueryNewVersion(offer)) {
        if (showMainWindow)
            showMainWindow();
        return false;
    }
    auto* window = new frmUpdate(showMainWindow);
    window->strURL = offer.downloadURL;
    window->strSHA256 = offer.sha256;
    window->bOfferFromSiteOverHttps = offer.fromSiteOverHttps;
    window->lblDescription->setText(offer.description);
    window->lblNewVersion->setText(QStringLiteral("New version:") + offer.version);
    window->lblCurrentVersion->setText(QStringLiteral("Current version:") + RunningVersionText());
    window->show();
    return true;
}

void CheckForUpdateNow(const std::function<void()>& showMainWindow) {
    // Stops a second press from starting another check while QueryNewVersion runs events during
    // its wait. It is cleared as soon as CheckUpdate returns, which is before the non-modal window
    // is closed.
    static bool checking = false;
    if (checking)
        return;
    checking = true;
    const bool found = CheckUpdate(showMainWindow);
    checking = false;
    // showMainWindow has already run inside CheckUpdate, so the message appears with the main
    // window shown.
    if (!found)
        showUserMessage(QStringLiteral("This is the latest version!"));
}
