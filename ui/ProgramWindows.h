#pragma once

#include "core/transfer/TransferPolicy.h"
#include "ui/StartWindows.h"

// The real windows of the program for start-up: the main window and the update check.
class ProgramWindows final : public StartWindows {
public:
    // The main window hands `transfers` to every job's transfers.
    explicit ProgramWindows(const TransferPolicy& transfers = {}) : m_transfers(transfers) {}

    std::unique_ptr<QWidget> createMainWindow(frmOptions& options, SingleInstance& instance,
                                              const QString& monitorFileTypes) override;
    bool loadMainWindow(QWidget& mainWindow) override;
    void checkUpdate(const std::function<void()>& showMainWindow,
                     const std::function<void()>& answered) override;
    void checkUpdateNow(const std::function<void()>& showMainWindow) override;

private:
    TransferPolicy m_transfers;
};
