#include "common/key_store.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace quillscan {

namespace {

constexpr char kKeyName[] = "discoveryKey";

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    [[nodiscard]] int get() const { return fd_; }

  private:
    int fd_;
};

QString SystemError(const QString& what, const QString& path) {
    return QStringLiteral("%1 %2: %3")
        .arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

// Creates the file, or narrows an existing one, to owner-only permissions
// without touching its content.
std::optional<QString> MakePrivate(const QString& path) {
    const QByteArray nativePath = QFile::encodeName(path);
    const FileDescriptor file(::open(nativePath.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (file.get() < 0) {
        return SystemError(QStringLiteral("cannot create"), path);
    }
    if (::fchmod(file.get(), S_IRUSR | S_IWUSR) != 0) {
        return SystemError(QStringLiteral("cannot restrict the permissions of"), path);
    }
    return std::nullopt;
}

}  // namespace

bool WipeSecret(QByteArray& secret) {
    if (secret.isEmpty() || !secret.isDetached()) {
        return false;
    }
    OPENSSL_cleanse(secret.data(), static_cast<std::size_t>(secret.size()));
    return true;
}

bool WipeSecret(QString& secret) {
    if (secret.isEmpty() || !secret.isDetached()) {
        return false;
    }
    OPENSSL_cleanse(secret.data(), static_cast<std::size_t>(secret.size()) * sizeof(QChar));
    return true;
}

// Where QSettings keeps the user's file of organisation and application
// "Quillscan" ($XDG_CONFIG_HOME or ~/.config), named without a QSettings
// object: making one reads the file, and with it the key, into Qt's cache
// of settings files.
KeyStore::KeyStore()
    : settingsFile_(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                    QStringLiteral("/Quillscan/Quillscan.conf")) {}

KeyStore::KeyStore(QString settingsFile) : settingsFile_(std::move(settingsFile)) {}

// Each key is built in the optional that is returned, so that no
// temporary string (whose short texts live inside it) is left behind.
std::optional<std::string> KeyStore::DiscoveryKey() const {
    std::optional<std::string> key;
    if (const char* fromEnvironment = std::getenv(kDiscoveryKeyVariable);
        fromEnvironment != nullptr && *fromEnvironment != '\0') {
        key.emplace(fromEnvironment);
        return key;
    }
    const std::optional<QString> stored = StoredKey();
    if (!stored) {
        return key;
    }
    QByteArray bytes = stored->toLocal8Bit();
    // Also when the copy runs out of memory.
    const auto wipe = qScopeGuard([&bytes] { WipeSecret(bytes); });
    key.emplace(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return key;
}

std::optional<QString> KeyStore::StoredKey() const {
    const QSettings settings(settingsFile_, QSettings::NativeFormat);
    QString key = settings.value(QLatin1String(kKeyName)).toString();
    if (key.isEmpty()) {
        return std::nullopt;
    }
    return key;
}

StoreKeyResult KeyStore::Store(const QString& key) const {
    if (key.isEmpty()) {
        return {false, QStringLiteral("the key is empty")};
    }
    const QString directory = QFileInfo(settingsFile_).absolutePath();
    if (!QDir().mkpath(directory)) {
        return {false, QStringLiteral("cannot create the directory %1").arg(directory)};
    }
    // QSettings replaces the file through a temporary copy that takes over
    // the permissions of the file it replaces; making the file private first
    // means no copy of the key is ever readable by others.
    if (std::optional<QString> error = MakePrivate(settingsFile_)) {
        return {false, *error};
    }
    QSettings settings(settingsFile_, QSettings::NativeFormat);
    settings.setValue(QLatin1String(kKeyName), key);
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        return {false, QStringLiteral("cannot write %1").arg(settingsFile_)};
    }
    return {true, {}};
}

}  // namespace quillscan
