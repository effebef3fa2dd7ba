#include "common/key_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace quillscan {
namespace {

// Sets or unsets one environment variable for a test and puts it back.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    mode_t old_;
};

mode_t ModeOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return 0;
    }
    return status.st_mode & 07777;
}

class KeyStoreTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(directory.isValid()); }

    QTemporaryDir directory;
    // A directory that does not exist yet, as ~/.config/Quillscan on a new account.
    QString file = directory.filePath(QStringLiteral("config/Quillscan/Quillscan.conf"));
    ScopedEnvironment noKeyInEnvironment{kDiscoveryKeyVariable, nullptr};
};

TEST_F(KeyStoreTest, NothingStoredMeansNoKey) {
    const KeyStore keys(file);
    EXPECT_FALSE(keys.StoredKey());
    EXPECT_FALSE(keys.DiscoveryKey());
}

TEST_F(KeyStoreTest, AStoredKeyIsReadBackInAPrivateFile) {
    // With no umask at all a new file would be readable by everyone.
    const ScopedUmask permissive(0);
    const KeyStore keys(file);
    const StoreKeyResult result = keys.Store(QStringLiteral("ABCDEFG"));
    ASSERT_TRUE(result.stored) << result.error.toStdString();

    EXPECT_EQ(ModeOf(file), 0600U);
    EXPECT_EQ(keys.StoredKey(), QStringLiteral("ABCDEFG"));
    EXPECT_EQ(keys.DiscoveryKey(), std::string("ABCDEFG"));
}

TEST_F(KeyStoreTest, AnOpenFileIsNarrowedAndKeepsItsOtherSettings) {
    const ScopedUmask permissive(0);
    {
        QSettings other(file, QSettings::NativeFormat);
        other.setValue(QStringLiteral("window/geometry"), QStringLiteral("kept"));
    }
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);

    const KeyStore keys(file);
    ASSERT_TRUE(keys.Store(QStringLiteral("FIRSTKY")).stored);
    ASSERT_TRUE(keys.Store(QStringLiteral("SECONDK")).stored);

    EXPECT_EQ(ModeOf(file), 0600U);
    EXPECT_EQ(keys.StoredKey(), QStringLiteral("SECONDK"));
    const QSettings settings(file, QSettings::NativeFormat);
    EXPECT_EQ(settings.value(QStringLiteral("window/geometry")).toString(), QStringLiteral("kept"));
}

TEST_F(KeyStoreTest, AnEmptyKeyIsRefusedAndNothingIsWritten) {
    const KeyStore keys(file);
    const StoreKeyResult result = keys.Store(QString());
    EXPECT_FALSE(result.stored);
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(KeyStoreTest, AKeyThatCannotBeWrittenIsReported) {
    // A directory where the file should be.
    ASSERT_TRUE(QDir().mkpath(file));
    const StoreKeyResult result = KeyStore(file).Store(QStringLiteral("ABCDEFG"));
    EXPECT_FALSE(result.stored);
    EXPECT_TRUE(result.error.contains(file)) << result.error.toStdString();
}

TEST_F(KeyStoreTest, TheKeyBytesAreTheLocaleEncodingOfTheStoredText) {
    const KeyStore keys(file);
    ASSERT_TRUE(keys.Store(QStringLiteral(u"Schl\u00fcssel")).stored);
    EXPECT_EQ(keys.DiscoveryKey(), std::string("Schl\xc3\xbcssel"));
}

TEST_F(KeyStoreTest, TheEnvironmentWinsWhenItHoldsAKey) {
    const KeyStore keys(file);
    ASSERT_TRUE(keys.Store(QStringLiteral("STOREDK")).stored);
    {
        const ScopedEnvironment fromEnvironment(kDiscoveryKeyVariable, "ENVKEY1");
        EXPECT_EQ(keys.DiscoveryKey(), std::string("ENVKEY1"));
        EXPECT_EQ(keys.StoredKey(), QStringLiteral("STOREDK"));
    }
    {
        const ScopedEnvironment emptyVariable(kDiscoveryKeyVariable, "");
        EXPECT_EQ(keys.DiscoveryKey(), std::string("STOREDK"));
    }
}

TEST_F(KeyStoreTest, TheEnvironmentAloneIsEnough) {
    const ScopedEnvironment fromEnvironment(kDiscoveryKeyVariable, "ENVKEY1");
    EXPECT_EQ(KeyStore(file).DiscoveryKey(), std::string("ENVKEY1"));
    EXPECT_FALSE(QFile::exists(file));
}

// A copy of the key that is this text's alone is overwritten in its own
// buffer; one that another copy shares is left to that copy, whole.
TEST(WipeSecret, OverwritesABufferHeldAloneInPlace) {
    QByteArray bytes("s3cret-key-bytes");
    const char* const buffer = bytes.constData();
    EXPECT_TRUE(WipeSecret(bytes));
    EXPECT_EQ(bytes.constData(), buffer);
    EXPECT_EQ(bytes, QByteArray(16, '\0'));

    QString text = QString::fromLatin1("s3cret-key-text");
    const QChar* const characters = text.constData();
    EXPECT_TRUE(WipeSecret(text));
    EXPECT_EQ(text.constData(), characters);
    EXPECT_EQ(text, QString(15, QChar(u'\0')));
}

TEST(WipeSecret, LeavesASharedBufferToItsOtherHolder) {
    QByteArray bytes("s3cret-key-bytes");
    const QByteArray other = bytes;
    EXPECT_FALSE(WipeSecret(bytes));
    EXPECT_EQ(other, QByteArray("s3cret-key-bytes"));

    // Text in the program's read-only data is no buffer to write to.
    QString literal = QStringLiteral("s3cret-key-text");
    EXPECT_FALSE(WipeSecret(literal));
    EXPECT_EQ(literal, QStringLiteral("s3cret-key-text"));
}

TEST(KeyStoreLocation, IsTheUsersQuillscanSettingsFile) {
    const QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const ScopedEnvironment config("XDG_CONFIG_HOME", QFile::encodeName(home.path()).constData());
    EXPECT_EQ(KeyStore().settingsFile(), home.filePath(QStringLiteral("Quillscan/Quillscan.conf")));
    // Where QSettings itself puts the file of that organisation and
    // application.
    EXPECT_EQ(KeyStore().settingsFile(),
              QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quillscan"),
                        QStringLiteral("Quillscan"))
                  .fileName());
}

}  // namespace
}  // namespace quillscan
