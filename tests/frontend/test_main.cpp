// Qt's text and process classes expect an application object; one for the
// whole run.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <clocale>

int main(int argc, char* argv[]) {
    testing::InitGoogleTest(&argc, argv);
    const QCoreApplication app(argc, argv);
    // Device texts decode with the locale's encoding; the expected texts are
    // those of a UTF-8 locale, whatever the caller's is.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    return RUN_ALL_TESTS();
}
