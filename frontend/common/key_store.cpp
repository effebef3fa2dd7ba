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

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "quillscan/unique_fd.h"

namespace quillscan {

namespace {

constexpr char kKeyName[] = "discoveryKey";

// Thrown from deep in a file's read, caught where the answer is made.
struct Refusal {
    QString reason;
};

QString SystemError(const QString& what, const QString& path) {
    return QStringLiteral("%1 %2: %3")
        .arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

// Creates the file, or narrows an existing one, to owner-only permissions
// without touching its content.
std::optional<QString> MakePrivate(const QString& path) {
    const QByteArray nativePath = QFile::encodeName(path);
    const UniqueFd file(::open(nativePath.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (file.get() < 0) {
        return SystemError(QStringLiteral("cannot create"), path);
    }
    if (::fchmod(file.get(), S_IRUSR | S_IWUSR) != 0) {
        return SystemError(QStringLiteral("cannot restrict the permissions of"), path);
    }
    return std::nullopt;
}

// Where a key file comes from: named by QUILLSCAN_DISCOVERY_KEY_FILE, or
// systemd's credential.
enum class KeyFileKind { Named, Credential };

QString KeyFileText(KeyFileKind kind, const QString& path) {
    return (kind == KeyFileKind::Named ? QStringLiteral("the discovery key file '%1'")
                                       : QStringLiteral("the discovery key credential '%1'"))
        .arg(path);
}

[[noreturn]] void Refuse(KeyFileKind kind, const QString& path, const QString& why) {
    throw Refusal{KeyFileText(kind, path) + QLatin1Char(' ') + why};
}

QString ErrnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Reads the key of the file at `path` into `key`; returns false, with `key`
// untouched, only for a credential that is not there (systemd was not asked
// for it). The file is opened without following a symbolic link, and what
// is checked is the opened file itself, so that nothing can be swapped in
// between the check and the read. A named file must be its owner's alone,
// as ssh wants of a private key. A credential is not checked for that:
// systemd puts it in a directory of the service's own, readable by the
// service alone, and may grant the read through an access control list,
// which shows as the group's bits.
bool ReadKeyFile(KeyFileKind kind, const QString& path, KeyAnswer& key) {
    const QByteArray nativePath = QFile::encodeName(path);
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused
    // below as no regular file.
    const UniqueFd file(
        ::open(nativePath.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) {
        if (errno == ENOENT && kind == KeyFileKind::Credential) {
            return false;
        }
        if (errno == ELOOP) {
            Refuse(kind, path, QStringLiteral("is a symbolic link; name the file itself."));
        }
        Refuse(kind, path, QStringLiteral("cannot be opened: %1.").arg(ErrnoText()));
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        Refuse(kind, path, QStringLiteral("cannot be examined: %1.").arg(ErrnoText()));
    }
    if (!S_ISREG(status.st_mode)) {
        Refuse(kind, path, QStringLiteral("is not a regular file."));
    }
    if (kind == KeyFileKind::Named && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        Refuse(kind, path,
               QStringLiteral("can be read or changed by others (mode %1); make it its "
                              "owner's alone with 'chmod 600 %2'.")
                   .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'))
                   .arg(path));
    }
    // The key, a line end, and one byte more to tell a longer file.
    std::array<char, kMaxKeyFileBytes + 3> buffer{};
    const auto wipe = qScopeGuard([&buffer] { OPENSSL_cleanse(buffer.data(), buffer.size()); });
    std::size_t length = 0;
    while (length < buffer.size()) {
        const ssize_t got = ::read(file.get(), buffer.data() + length, buffer.size() - length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            Refuse(kind, path, QStringLiteral("cannot be read: %1.").arg(ErrnoText()));
        }
        if (got == 0) {
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    // One line end, as an editor or `echo` leaves it, is not part of the key.
    if (length > 0 && buffer[length - 1] == '\n') {
        --length;
        if (length > 0 && buffer[length - 1] == '\r') {
            --length;
        }
    }
    if (length > static_cast<std::size_t>(kMaxKeyFileBytes)) {
        Refuse(kind, path,
               QStringLiteral("is longer than a key (at most %1 bytes).").arg(kMaxKeyFileBytes));
    }
    if (length == 0) {
        Refuse(kind, path, QStringLiteral("holds no key."));
    }
    key.emplace<std::string>(buffer.data(), length);
    return true;
}

const char* NonEmptyVariable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// The key of the first source that holds one, into `answer`, which is
// left as it is when none does. Throws Refusal and std::bad_alloc.
void ReadDiscoveryKey(const KeyStore& keys, KeyAnswer& answer) {
    if (const char* fromEnvironment = NonEmptyVariable(kDiscoveryKeyVariable)) {
        answer.emplace<std::string>(fromEnvironment);
        return;
    }
    if (const char* keyFile = NonEmptyVariable(kDiscoveryKeyFileVariable)) {
        ReadKeyFile(KeyFileKind::Named, QFile::decodeName(keyFile), answer);
        return;
    }
    if (const char* credentials = NonEmptyVariable(kCredentialsDirectoryVariable)) {
        const QString credential = QFile::decodeName(credentials) + QLatin1Char('/') +
                                   QLatin1String(kDiscoveryKeyCredential);
        if (ReadKeyFile(KeyFileKind::Credential, credential, answer)) {
            return;
        }
    }
    const std::optional<QString> stored = keys.StoredKey();
    if (!stored) {
        return;
    }
    QByteArray bytes = stored->toLocal8Bit();
    // Also when the copy runs out of memory.
    const auto wipe = qScopeGuard([&bytes] { WipeSecret(bytes); });
    answer.emplace<std::string>(bytes.constData(), static_cast<std::size_t>(bytes.size()));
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

KeyOutcome WithoutKey(const KeyAnswer& answer) {
    return std::visit(
        [](const auto& alternative) -> KeyOutcome {
            if constexpr (std::is_same_v<std::decay_t<decltype(alternative)>, std::string>) {
                return KeyFound{};
            } else {
                return alternative;
            }
        },
        answer);
}

// Where QSettings keeps the user's file of organisation and application
// "Quillscan" ($XDG_CONFIG_HOME or ~/.config), named without a QSettings
// object: making one reads the file, and with it the key, into Qt's cache
// of settings files.
KeyStore::KeyStore()
    : settingsFile_(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                    QStringLiteral("/Quillscan/Quillscan.conf")) {}

KeyStore::KeyStore(QString settingsFile) : settingsFile_(std::move(settingsFile)) {}

// Each key is built in the answer that is returned, so that no temporary
// string (whose short texts live inside it) is left behind.
KeyAnswer KeyStore::DiscoveryKey() const {
    KeyAnswer answer{NoKey{}};
    try {
        ReadDiscoveryKey(*this, answer);
    } catch (const Refusal& refusal) {
        answer.emplace<KeyRefused>(refusal.reason);
    } catch (const std::bad_alloc&) {
        answer.emplace<KeyUnreadable>();
    }
    return answer;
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
