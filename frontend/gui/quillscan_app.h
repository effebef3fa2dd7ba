// The program's start-up: the application's one discovery, and the main
// window run modally. The program ends when the window closes.
#pragma once

#include <memory>

#include "gui/quillscan_dlg.h"

namespace quillscan {
class DiscoverySession;
class KeyStore;
}  // namespace quillscan

namespace quillscan::gui {

class Prompter;

class CQuillscanApp {
  public:
    // The live program: the libpcap capture, the user's key store and boxes
    // shown on screen. Construct it after the QApplication.
    CQuillscanApp();
    // Parts given from outside; they must outlive the application object.
    CQuillscanApp(DiscoverySession& session, Prompter& prompter, const KeyStore& keys,
                  ScanSettings settings = {});
    ~CQuillscanApp();
    CQuillscanApp(const CQuillscanApp&) = delete;
    CQuillscanApp& operator=(const CQuillscanApp&) = delete;

    // Runs the main window until it closes; returns the program's exit
    // status.
    int InitInstance();

    // The main window while InitInstance runs it, else null.
    [[nodiscard]] CQuillscanDlg* mainWindow() const { return mainWindow_; }

  private:
    struct Live;
    std::unique_ptr<Live> live_;
    DiscoverySession& session_;
    Prompter& prompter_;
    const KeyStore& keys_;
    ScanSettings settings_;
    CQuillscanDlg* mainWindow_ = nullptr;
};

}  // namespace quillscan::gui
