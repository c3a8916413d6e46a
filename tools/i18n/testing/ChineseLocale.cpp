// Linked into a test of a tools library whose messages it compares in
// Chinese: before the first test, the tools' Chinese translation from the
// build tree is installed, as a program started under LANG=zh_CN.UTF-8 does.
// The test's own process environment stays pinned to English (velmora_gtest):
// this pins the words, not the environment.
#include "TestSupport.h"
#include "Translations.h"

#include <gtest/gtest.h>

namespace {

class ChineseLocale : public ::testing::Environment {
public:
    void SetUp() override
    {
        storage::testing::ensureApp();
        ASSERT_TRUE(
            cli::installTranslations(QLocale(QLocale::Chinese, QLocale::China), {QStringLiteral(VELMORA_TOOLS_QM_DIR)}))
            << "no velmora_tools_zh_CN.qm in " VELMORA_TOOLS_QM_DIR;
    }
};

[[maybe_unused]] ::testing::Environment* const kChinese = ::testing::AddGlobalTestEnvironment(new ChineseLocale);

}  // namespace
