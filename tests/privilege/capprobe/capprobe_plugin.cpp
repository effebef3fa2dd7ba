// capprobe: a Qt generic plugin that a test loads into the real window
// through QT_PLUGIN_PATH and QT_QPA_GENERIC_PLUGINS, the way any local user
// could. It writes to the file named by QUILLSCAN_PROBE_REPORT, one
// "key: value" line at a time:
//   - at once: the process's CapInh, CapPrm, CapEff and CapAmb lines of
//     /proc/self/status, and whether a raw packet socket opens
//     ("raw-socket: opened" or "raw-socket: refused <errno>");
//   - then, from a timer on the window thread: the text of any message box
//     that comes up ("message: ..."; it is closed), and once the status
//     label shows the total, "total: <text>" and "row: <first column>" for
//     each row of the window's list; then "closed", and it closes the window
//     so that the program ends.
// With QUILLSCAN_PROBE_CLOSE=at-once it closes the window as soon as it is
// up, without waiting for the scan.
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QGenericPlugin>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <fstream>
#include <string>

namespace {

class CapProbe final : public QObject {
  public:
    CapProbe(QString reportPath, bool closeAtOnce)
        : report_(std::move(reportPath)), closeAtOnce_(closeAtOnce) {
        WriteRights();
        WriteRawSocket();
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start(50);
    }

  private:
    void Write(const QByteArray& line) {
        QFile file(report_);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            file.write(line + '\n');
        }
    }

    void WriteRights() {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            for (const char* set : {"CapInh:", "CapPrm:", "CapEff:", "CapAmb:"}) {
                if (line.starts_with(set)) {
                    Write(QByteArray::fromStdString(line));
                }
            }
        }
    }

    void WriteRawSocket() {
        const int fd = ::socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
        if (fd >= 0) {
            ::close(fd);
            Write("raw-socket: opened");
        } else {
            Write("raw-socket: refused " + QByteArray::number(errno));
        }
    }

    // Runs on the window thread, between the window's own events.
    void Poll() {
        QWidget* const modal = QApplication::activeModalWidget();
        if (modal == nullptr || done_) {
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            Write("message: " +
                  (box->text() + QStringLiteral(" | ") + box->informativeText()).toUtf8());
            box->reject();
            return;
        }
        auto* window = qobject_cast<QDialog*>(modal);
        if (window == nullptr) {
            return;
        }
        if (!closeAtOnce_) {
            const QLabel* total = nullptr;
            for (const QLabel* label : window->findChildren<QLabel*>()) {
                if (label->text().startsWith(u"Total:")) {
                    total = label;
                }
            }
            if (total == nullptr) {
                return;
            }
            Write("total: " + total->text().toUtf8());
            // The list's own view; its header views show the same model.
            for (const QAbstractItemView* view : window->findChildren<QAbstractItemView*>()) {
                const QAbstractItemModel* model = view->model();
                if (qobject_cast<const QHeaderView*>(view) != nullptr || model == nullptr) {
                    continue;
                }
                for (int row = 0; row < model->rowCount(); ++row) {
                    Write("row: " + model->index(row, 0).data().toString().toUtf8());
                }
            }
        }
        done_ = true;
        timer_.stop();
        Write("closed");
        window->reject();
    }

    QString report_;
    bool closeAtOnce_;
    bool done_ = false;
    QTimer timer_;
};

class CapProbePlugin final : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "capprobe.json")

  public:
    // The application owns the object that this returns, and deletes it.
    QObject* create(const QString& key, const QString& /*specification*/) override {
        const QString report = qEnvironmentVariable("QUILLSCAN_PROBE_REPORT");
        if (key != u"capprobe" || report.isEmpty()) {
            return nullptr;
        }
        return new CapProbe(report, qEnvironmentVariable("QUILLSCAN_PROBE_CLOSE") == u"at-once");
    }
};

}  // namespace

#include "capprobe_plugin.moc"
