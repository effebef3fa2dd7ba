#include "gui/quillscan_app.h"

#include <QApplication>

#include <optional>
#include <string>
#include <utility>

#include "common/capture_helper_backend.h"
#include "common/discovery_scan_engine.h"
#include "common/key_store.h"
#include "gui/program_icon.h"
#include "gui/prompter.h"
#include "quillscan/capture_backend.h"
#include "quillscan/capture_link.h"
#include "quillscan/device_table.h"

namespace quillscan::gui {

namespace {

CaptureLinkOptions LinkOptions() {
    CaptureLinkOptions options;
    options.interfaceName = InterfaceFromEnvironment();
    return options;
}

StartFailureContext WindowContext(const CaptureLinkOptions& options) {
    StartFailureContext context;
    context.frontEnd = FrontEnd::Window;
    if (options.interfaceName) {
        context.interfaceName = QString::fromLocal8Bit(*options.interfaceName);
    }
    context.helperPath = HelperPathText();
    return context;
}

}  // namespace

// The program's one table, capture link and key store, in the order they
// depend on each other.
struct CQuillscanApp::Live {
    KeyStore keys;
    DeviceTable table;
    std::unique_ptr<CaptureBackend> backend = MakeFrontEndCaptureBackend();
    CaptureLinkOptions options = LinkOptions();
    CaptureLink link{*backend, table, options};
    DiscoveryScanEngine engine{
        table, link, [this]() -> std::optional<std::string> { return keys.DiscoveryKey(); },
        WindowContext(options)};
    ScreenPrompter prompter;
};

CQuillscanApp::CQuillscanApp()
    : live_(std::make_unique<Live>()),
      engine_(live_->engine),
      prompter_(live_->prompter),
      keys_(live_->keys) {}

CQuillscanApp::CQuillscanApp(ScanEngine& engine, Prompter& prompter, const KeyStore& keys,
                             ScanSettings settings)
    : engine_(engine), prompter_(prompter), keys_(keys), settings_(std::move(settings)) {}

CQuillscanApp::~CQuillscanApp() = default;

int CQuillscanApp::InitInstance() {
    QApplication::setWindowIcon(ProgramIcon());
    CQuillscanDlg window(engine_, prompter_, keys_, settings_);
    mainWindow_ = &window;
    window.exec();
    mainWindow_ = nullptr;
    return 0;
}

}  // namespace quillscan::gui
