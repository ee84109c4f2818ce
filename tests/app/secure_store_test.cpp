// QtKeychain against a real Secret Service (gnome-keyring in a private D-Bus session).
#include <gtest/gtest.h>

#include <QUuid>

#include "core/repositories/preference_store.h"
#include "core/repositories/secure_store.h"
#include "support/await_task.h"

namespace talvoren {
namespace {

// A fresh random key per run means no item left by an earlier run can be read back. The second
// write checks that writing an existing key replaces its value.
TEST(KeychainSecureStore, WritesAndReadsAPassword) {
    KeychainSecureStore store(QStringLiteral("talvoren-client-test"));
    const QString key = QStringLiteral("svc_pwd_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    EXPECT_EQ(testsupport::awaitTask(store.read(key)), std::nullopt) << "a missing item is none";
    testsupport::awaitTask(store.write(key, QStringLiteral("p@ss wörd")));
    EXPECT_EQ(testsupport::awaitTask(store.read(key)), QStringLiteral("p@ss wörd"));
    testsupport::awaitTask(store.write(key, QStringLiteral("second")));
    EXPECT_EQ(testsupport::awaitTask(store.read(key)), QStringLiteral("second"));
}

// Once their failing flag is set, the memory stores report failure by throwing StoreError. This
// holds for the asynchronous secure read and for the synchronous preference write. A text key that
// was never set reads as nullopt.
TEST(MemoryStores, FailuresAreThrown) {
    MemorySecureStore secure;
    secure.failing = true;
    EXPECT_THROW(testsupport::awaitTask(secure.read("k")), StoreError);
    MemoryPreferenceStore prefs;
    prefs.setFlag("tutorial_seen", true);
    EXPECT_EQ(prefs.flag("tutorial_seen"), true);
    EXPECT_EQ(prefs.text("saved_services"), std::nullopt);
    prefs.failing = true;
    EXPECT_THROW(prefs.setText("saved_services", "[]"), StoreError);
}

}  // namespace
}  // namespace talvoren
