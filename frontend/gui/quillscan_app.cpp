/*
 * Gathers a discovery session, a prompter and a key store, either built here and owned through
 * live_ or lent by the caller, and runs the main window on them modally.
 */
#include "gui/quillscan_app.h"

#include <QApplication>

#include <memory>
#include <optional>
#include <utility>

#include "common/key_store.h"
#include "common/live_discovery.h"
#include "gui/program_icon.h"
#include "gui/prompter.h"
#include "gui/start_failure_remedies.h"

namespace quillscan::gui {

namespace {

LiveDiscoverySettings MakeSettings(std::shared_ptr<CaptureRecording> recording) {
    LiveDiscoverySettings settings{std::nullopt, WindowRemedies()};
    settings.recording = std::move(recording);
    return settings;
}

}  // namespace

// The program's discovery and the boxes it shows on screen.
struct CQuillscanApp::Live {
    // The frames of the last scan, for "Save capture…".
    std::shared_ptr<CaptureRecording> recording = std::make_shared<CaptureRecording>();
    // Must stay below recording: members are built in order of declaration, and this initialiser
    // reads it.
    LiveDiscovery discovery{MakeSettings(recording)};
    ScreenPrompter prompter;
};

CQuillscanApp::CQuillscanApp()
    : live_(std::make_unique<Live>()),
      session_(live_->discovery.session()),
      prompter_(live_->prompter),
      keys_(live_->discovery.keys()) {
    // The window clears and saves the same recording that the discovery was given.
    settings_.recording = live_->recording;
}

CQuillscanApp::CQuillscanApp(DiscoverySession& session, Prompter& prompter, const KeyStore& keys,
                             ScanSettings settings)
    : session_(session), prompter_(prompter), keys_(keys), settings_(std::move(settings)) {}

// Defined here because unique_ptr needs the complete Live to delete it.
CQuillscanApp::~CQuillscanApp() = default;

int CQuillscanApp::InitInstance() {
    QApplication::setWindowIcon(ProgramIcon());
    CQuillscanDlg window(session_, prompter_, keys_, settings_);
    // The constructor above has already started the first scan and may have shown a warning;
    // mainWindow() is still null during that.
    mainWindow_ = &window;
    window.exec();
    mainWindow_ = nullptr;
    return 0;
}

}  // namespace quillscan::gui
