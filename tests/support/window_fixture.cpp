#include "window_fixture.h"

#include "app/i18n.h"
#include "app/services/undo_snapshot_writer.h"
#include "main/cwidget.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

namespace qortest {

CWidget *WindowTest::openWindow() {
    delete w;
    qor::i18n::set_language(qor::i18n::kEnglish);
    CWidget::resource_overrides() = {};
    w = new CWidget;
    auto p = std::make_unique<ScriptedPrompter>();
    prompter = p.get();
    w->setPrompter(std::move(p));
    return w;
}

void WindowTest::settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

void WindowTest::TearDown() {
    delete w;
    w = nullptr;
    // No undo point's file is written into the test's folders once they go.
    qor::wait_for_snapshot_writes();
    prompter = nullptr;
    CWidget::resource_overrides() = {};
    qor::i18n::set_language(qor::i18n::kEnglish);
    qor::i18n::install_qt_translations(qor::i18n::kEnglish);
}

void expectProbePassesOnScreen(int width, int height, const char *scale_factor, const QString &filter,
                               const QList<QPair<QString, QString>> &extra, int limit_ms) {
    TempAppDirs dirs;
    const QString config = dirs.root.path() + QStringLiteral("/screen.json");
    ASSERT_TRUE(writeFile(config, QStringLiteral(R"({"screens":[{"name":"probe","x":0,"y":0,"width":%1,"height":%2,)"
                                                 R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})")
                                      .arg(width)
                                      .arg(height)
                                      .toUtf8()));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    for (const auto &[name, value] : extra) env.insert(name, value);
    env.remove(QStringLiteral("QT_SCALE_FACTOR"));
    if (*scale_factor) env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scale_factor));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_filter=") + filter, QStringLiteral("--gtest_brief=1")});
    ASSERT_TRUE(p.waitForFinished(limit_ms));
    const QString out = QString::fromUtf8(p.readAll());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("1 test"))) << out.toStdString();
}

} // namespace qortest
