// SPDX-License-Identifier: GPL-3.0-or-later
// The toolkit's own texts inside the Korean window: a message box's standard
// button reads "확인", not "OK", once the Korean translations are loaded.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

#include "ProgramHelp.h"

namespace {

QString OkButtonText() {
    QMessageBox box(QMessageBox::Information, "알림", "x", QMessageBox::Ok);
    return box.button(QMessageBox::Ok)->text();
}

TEST(ToolkitTexts, StandardButtonsSpeakKorean) {
    EXPECT_EQ(OkButtonText().remove('&'), "OK");
    ASSERT_TRUE(LoadToolkitTranslations()) << "qt6-translations-l10n is not installed";
    EXPECT_EQ(OkButtonText().remove('&'), QString::fromUtf8("확인"));
    // Back to the toolkit's English for the other tests of this program.
    for (QTranslator* t : QCoreApplication::instance()->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(t);
        delete t;
    }
    EXPECT_EQ(OkButtonText().remove('&'), "OK");
}

}  // namespace
