#include "gui/quillscan_app.h"

#include <QApplication>

#include <optional>
#include <utility>

#include "common/key_store.h"
#include "common/live_discovery.h"
#include "gui/program_icon.h"
#include "gui/prompter.h"
#include "gui/start_failure_remedies.h"

namespace quillscan::gui {

// The program's discovery and the boxes it shows on screen.
struct CQuillscanApp::Live {
    LiveDiscovery discovery{{std::nullopt, WindowRemedies()}};
    ScreenPrompter prompter;
};

CQuillscanApp::CQuillscanApp()
    : live_(std::make_unique<Live>()),
      session_(live_->discovery.session()),
      prompter_(live_->prompter),
      keys_(live_->discovery.keys()) {}

CQuillscanApp::CQuillscanApp(DiscoverySession& session, Prompter& prompter, const KeyStore& keys,
                             ScanSettings settings)
    : session_(session), prompter_(prompter), keys_(keys), settings_(std::move(settings)) {}

CQuillscanApp::~CQuillscanApp() = default;

int CQuillscanApp::InitInstance() {
    QApplication::setWindowIcon(ProgramIcon());
    CQuillscanDlg window(session_, prompter_, keys_, settings_);
    mainWindow_ = &window;
    window.exec();
    mainWindow_ = nullptr;
    return 0;
}

}  // namespace quillscan::gui
