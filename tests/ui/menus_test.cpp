// The right-click menus as a mouse uses them: the click that opens the radial menu ends on its
// centre and must leave it open; a press on the open menu chooses or closes; press-drag-release
// chooses the command under the release.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include "ui/ribbon/menus.h"

namespace {

struct TRadialFixture {
  QWidget owner;
  QAction first{"First", &owner};
  QAction second{"Second", &owner};
  QAction third{"Third", &owner};
  int firstTriggered = 0;
  TRadialMenu* menu = nullptr;

  TRadialFixture() {
    owner.resize(800, 600);
    owner.show();
    QObject::connect(&first, &QAction::triggered, [this] { ++firstTriggered; });
    menu = new TRadialMenu({&first, &second, &third}, &owner);
    menu->setAttribute(Qt::WA_DeleteOnClose, false);
    menu->PopupAt(owner.mapToGlobal(QPoint(400, 300)));
    QApplication::processEvents();
  }
  ~TRadialFixture() { delete menu; }
  QPoint Centre() const { return QPoint(menu->width() / 2, menu->height() / 2); }
  QPoint FirstItem() const { return menu->ItemRect(0).center(); }
};

// Sends a release as the window system does after the opening press: the press went to the widget
// under the mouse, the release goes to the popup that grabbed the mouse.
void Release(QWidget* w, QPoint local, Qt::MouseButton button) {
  QMouseEvent e(QEvent::MouseButtonRelease, QPointF(local), QPointF(w->mapToGlobal(local)), button, Qt::NoButton,
                Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

}  // namespace

TEST(RadialMenu, StaysOpenAfterTheClickThatOpenedIt) {
  TRadialFixture f;
  ASSERT_TRUE(f.menu->isVisible());
  Release(f.menu, f.Centre(), Qt::RightButton);
  EXPECT_TRUE(f.menu->isVisible());
  EXPECT_EQ(f.firstTriggered, 0);

  // A click on the open menu's command chooses it and closes the menu.
  QTest::mousePress(f.menu, Qt::LeftButton, {}, f.FirstItem());
  QTest::mouseRelease(f.menu, Qt::LeftButton, {}, f.FirstItem());
  EXPECT_FALSE(f.menu->isVisible());
  EXPECT_EQ(f.firstTriggered, 1);
}

TEST(RadialMenu, ClosesOnItsCentreOrEscapeOrAClickOutside) {
  {
    TRadialFixture f;
    Release(f.menu, f.Centre(), Qt::RightButton);
    QTest::mousePress(f.menu, Qt::LeftButton, {}, f.Centre());
    QTest::mouseRelease(f.menu, Qt::LeftButton, {}, f.Centre());
    EXPECT_FALSE(f.menu->isVisible());
  }
  {
    TRadialFixture f;
    QTest::keyClick(f.menu, Qt::Key_Escape);
    EXPECT_FALSE(f.menu->isVisible());
  }
  {
    TRadialFixture f;
    QTest::mousePress(f.menu, Qt::LeftButton, {}, QPoint(-20, -20));
    EXPECT_FALSE(f.menu->isVisible());
    EXPECT_EQ(f.firstTriggered, 0);
  }
}

TEST(RadialMenu, PressDragReleaseChoosesTheCommandUnderTheRelease) {
  TRadialFixture f;
  Release(f.menu, f.FirstItem(), Qt::RightButton);
  EXPECT_FALSE(f.menu->isVisible());
  EXPECT_EQ(f.firstTriggered, 1);
}
