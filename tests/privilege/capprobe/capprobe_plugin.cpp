// capprobe: a Qt generic plugin that a test loads into the real window
// through QT_PLUGIN_PATH and QT_QPA_GENERIC_PLUGINS, the way any local user
// could. It writes to the file named by QUILLSCAN_PROBE_REPORT, one
// "key: value" line at a time:
//   - at once: the process's CapInh, CapPrm, CapEff and CapAmb lines of
//     /proc/self/status, and whether a raw packet socket opens
//     ("raw-socket: opened" or "raw-socket: refused <errno>");
//   - then, from a timer on the window thread:
//     - once the scan's capture helper (a child named quillscan-capture)
//       has opened its capture and given up its rights (NoNewPrivs 1),
//       whether this process can take the helper's descriptors, its
//       open packet socket among them, with pidfd_getfd ("helper-fds:
//       refused <errno>", or "helper-fds: obtained <count>, ..." saying
//       whether a packet socket was among them);
//     - the text of any message box that comes up ("message: ..."; it is
//       closed);
//     - once the status label shows the total, "total: <text>" and
//       "row: <first column>" for each row of the window's list; then
//       "closed", and it closes the window so that the program ends.
// With QUILLSCAN_PROBE_CLOSE=at-once it closes the window as soon as the
// helper has been tried, without waiting for the end of the scan.
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QGenericPlugin>
#include <QLabel>
#include <QMessageBox>
#include <QTableView>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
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

    // The capture helper among this process's children; nullopt while
    // there is none. Its /proc/PID/stat is readable by anyone, also when
    // the helper is not dumpable.
    static std::optional<pid_t> HelperChild() {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            std::ifstream file(entry.path() / "stat");
            std::string stat;
            if (!std::getline(file, stat)) {
                continue;
            }
            // "pid (comm) state ppid ..."; comm is cut to 15 characters.
            const std::size_t open = stat.find('(');
            const std::size_t close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close < open) {
                continue;
            }
            const std::string comm = stat.substr(open + 1, close - open - 1);
            char state = 0;
            long parent = 0;
            if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) == 2 &&
                parent == ::getpid() && state != 'Z' && comm.starts_with("quillscan-capt")) {
                return static_cast<pid_t>(std::stol(stat));
            }
        }
        return std::nullopt;
    }

    // Whether the process has set no-new-privileges, which the helper does
    // last when it gives up its rights, after its capture is open. Its
    // /proc/PID/status is readable by anyone.
    static bool SetNoNewPrivileges(pid_t pid) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("NoNewPrivs:")) {
                return line.ends_with("1");
            }
        }
        return false;
    }

    // Tries to take every descriptor of the helper below 64; true once the
    // helper, its rights given up, was there to be tried.
    bool ProbeHelper() {
        const std::optional<pid_t> helper = HelperChild();
        if (!helper || !SetNoNewPrivileges(*helper)) {
            return false;
        }
        const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, *helper, 0));
        if (pidFd < 0) {
            return false;  // gone again; the next poll looks once more
        }
        int obtained = 0;
        bool packetSocket = false;
        int refusal = 0;
        for (int fd = 0; fd < 64; ++fd) {
            const int taken = static_cast<int>(::syscall(SYS_pidfd_getfd, pidFd, fd, 0));
            if (taken < 0) {
                refusal = refusal == 0 ? errno : refusal;
                continue;
            }
            ++obtained;
            int domain = 0;
            socklen_t length = sizeof domain;
            if (::getsockopt(taken, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 &&
                domain == AF_PACKET) {
                packetSocket = true;
            }
            ::close(taken);
        }
        ::close(pidFd);
        if (obtained == 0) {
            Write("helper-fds: refused " + QByteArray::number(refusal));
        } else {
            Write("helper-fds: obtained " + QByteArray::number(obtained) +
                  (packetSocket ? ", a packet socket among them" : ", no packet socket"));
        }
        return true;
    }

    // Runs on the window thread, between the window's own events.
    void Poll() {
        if (done_) {
            return;
        }
        if (!helperProbed_) {
            helperProbed_ = ProbeHelper();
        }
        QWidget* const modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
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
        if (closeAtOnce_) {
            if (!helperProbed_) {
                return;
            }
        } else {
            const QLabel* total = nullptr;
            for (const QLabel* label : window->findChildren<QLabel*>()) {
                if (label->text().startsWith(u"Total:")) {
                    total = label;
                }
            }
            if (total == nullptr) {
                return;
            }
            if (!helperProbed_) {
                Write("helper-fds: no helper seen");
            }
            Write("total: " + total->text().toUtf8());
            // The device list's own view (the adapter choice's popup is an
            // item view too).
            for (const QTableView* view : window->findChildren<QTableView*>()) {
                const QAbstractItemModel* model = view->model();
                if (model == nullptr) {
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
    bool helperProbed_ = false;
    bool done_ = false;
    QTimer timer_;
};

class CapProbePlugin final : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "capprobe.json")

  public:
    // The application owns the object that this returns, and deletes it.
    QObject* create(const QString& key, const QString& /*parameters*/) override {
        const QString report = qEnvironmentVariable("QUILLSCAN_PROBE_REPORT");
        if (key != u"capprobe" || report.isEmpty()) {
            return nullptr;
        }
        return new CapProbe(report, qEnvironmentVariable("QUILLSCAN_PROBE_CLOSE") == u"at-once");
    }
};

}  // namespace

#include "capprobe_plugin.moc"
