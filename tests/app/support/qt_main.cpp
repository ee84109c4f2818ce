// GoogleTest entry point for tests of Qt code: a QCoreApplication exists for the whole run, so
// tests can drive coroutines and network objects with QCoro::waitFor.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
