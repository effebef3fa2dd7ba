// Fakes for the window's tests: the shared fake session
// (test_support/fake_session.h), a prompter that records every box
// and dialog instead of showing it, and clocks for the scans.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "common/discovery_session.h"
#include "common/key_store.h"
#include "common/scan_job.h"
#include "engine_test_support.h"
#include "gui/prompter.h"
#include "gui/quillscan_dlg.h"
#include "quillscan/capture_link.h"
#include "quillscan/device_table.h"
#include "test_support/fake_session.h"

namespace quillscan::gui::test {

using quillscan::test::MakeRecord;

using quillscan::test::FakeSession;

// A device as the window's tests have it answer: the ip decides the rest.
inline DeviceRecord AnsweringDevice(const std::string& ip) {
    return MakeRecord(ip, "025100000001", "UZ-200", "V3.0.1", "SN-" + ip);
}

// Boxes and dialogs of the window, answered by the test. Called on the
// window thread only.
class FakePrompter final : public Prompter {
  public:
    struct Warning {
        QWidget* parent;
        QString text;
        QString informativeText;
    };
    std::vector<Warning> warnings;
    std::vector<QString> dialogs;  // the object name of each dialog run
    // Answers a dialog; by default it is cancelled at once.
    std::function<int(QDialog&)> answer;

    struct Question {
        QString text;
        QString informativeText;
    };
    std::vector<Question> questions;
    bool confirmAnswer = false;

    struct SaveDialog {
        QWidget* parent;
        QString caption;
        QString startPath;
        QStringList filters;
        QString selectedFilter;  // the one offered first
    };
    std::vector<SaveDialog> saveDialogs;
    // Answers a save dialog with a file name (empty: cancelled), and may
    // choose another file type in `selectedFilter`. By default the dialog
    // is cancelled.
    std::function<QString(QString& selectedFilter)> saveAnswer;

    struct OpenDialog {
        QString caption;
        QString startPath;
        QStringList filters;
    };
    std::vector<OpenDialog> openDialogs;
    // Answers an open dialog with a file name; by default it is cancelled.
    std::function<QString()> openAnswer;

    void Warn(QWidget* parent, const QString& text, const QString& informativeText) override {
        warnings.push_back({parent, text, informativeText});
    }
    int Run(QDialog& dialog) override {
        dialogs.push_back(dialog.objectName());
        return answer ? answer(dialog) : static_cast<int>(QDialog::Rejected);
    }
    bool Confirm(QWidget* /*parent*/, const QString& text,
                 const QString& informativeText) override {
        questions.push_back({text, informativeText});
        return confirmAnswer;
    }
    QString SaveFileName(QWidget* parent, const QString& caption, const QString& startPath,
                         const QStringList& filters, QString& selectedFilter) override {
        saveDialogs.push_back({parent, caption, startPath, filters, selectedFilter});
        return saveAnswer ? saveAnswer(selectedFilter) : QString();
    }
    QString OpenFileName(QWidget* /*parent*/, const QString& caption, const QString& startPath,
                         const QStringList& filters) override {
        openDialogs.push_back({caption, startPath, filters});
        return openAnswer ? openAnswer() : QString();
    }
};

// A scan clock that moves 100 ms per pause but waits only about a
// millisecond for it, so that a whole 15-second scan passes in a fraction
// of a second while the window thread still sees every request.
inline ScanClock FastClock() {
    struct Shared {
        std::mutex lock;
        ScanClock::Clock::time_point now = ScanClock::Clock::time_point{} + std::chrono::hours(1);
    };
    auto shared = std::make_shared<Shared>();
    return {[shared] {
                const std::scoped_lock guard(shared->lock);
                return shared->now;
            },
            [shared](ScanClock::Clock::duration pause, std::stop_token stop) {
                std::mutex pacing;
                std::condition_variable_any never;
                std::unique_lock guard(pacing);
                never.wait_for(guard, stop, std::chrono::milliseconds(1), [] { return false; });
                const std::scoped_lock advance(shared->lock);
                shared->now += pause;
            }};
}

// Waits until the window's scan has ended: its total shown (or, after a
// failed start, that the scan did not start) and "Refresh" enabled again.
// Generous, for a loaded machine.
inline bool ScanEnded(const CQuillscanDlg& window) {
    return QTest::qWaitFor(
        [&window] {
            const QString status = window.statusLabel()->text();
            return !window.scanRunning() && window.refreshButton()->isEnabled() &&
                   (status.startsWith(QStringLiteral("Total:")) ||
                    status == QLatin1String(kNotStartedText));
        },
        30'000);
}

// A key store in a temporary directory of its own.
class TemporaryKeyStore {
  public:
    TemporaryKeyStore() : keys_(directory_.filePath(QStringLiteral("Quillscan.conf"))) {}
    [[nodiscard]] const KeyStore& keys() const { return keys_; }
    [[nodiscard]] QString path() const { return keys_.settingsFile(); }

  private:
    QTemporaryDir directory_;
    KeyStore keys_;
};

}  // namespace quillscan::gui::test
