#include "common/key_store.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <fcntl.h>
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

KeyStore::KeyStore()
    : settingsFile_(QSettings(QSettings::NativeFormat, QSettings::UserScope,
                              QStringLiteral("Quillscan"), QStringLiteral("Quillscan"))
                        .fileName()) {}

KeyStore::KeyStore(QString settingsFile) : settingsFile_(std::move(settingsFile)) {}

std::optional<std::string> KeyStore::DiscoveryKey() const {
    if (const char* fromEnvironment = std::getenv(kDiscoveryKeyVariable);
        fromEnvironment != nullptr && *fromEnvironment != '\0') {
        return std::string(fromEnvironment);
    }
    const std::optional<QString> stored = StoredKey();
    if (!stored) {
        return std::nullopt;
    }
    const QByteArray bytes = stored->toLocal8Bit();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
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
