#pragma once
// Quick presses as Qt 6 delivers them to a widget: every second press of a
// quick series is a double click, which arrives as press, double click,
// release; the others as press, release.

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QWidget>

namespace quillon {

inline void SendMouse(QWidget* widget, QEvent::Type type, Qt::MouseButton button) {
  const QPointF local(widget->width() / 2.0, widget->height() / 2.0);
  const Qt::MouseButtons held =
      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent event(type, local, widget->mapToGlobal(local), button, held, Qt::NoModifier,
                    QPointingDevice::primaryPointingDevice());
  QCoreApplication::sendEvent(widget, &event);
}

inline void QuickPresses(QWidget* widget, int count, Qt::MouseButton button = Qt::LeftButton) {
  for (int press = 1; press <= count; ++press) {
    SendMouse(widget, QEvent::MouseButtonPress, button);
    if (press % 2 == 0) SendMouse(widget, QEvent::MouseButtonDblClick, button);
    SendMouse(widget, QEvent::MouseButtonRelease, button);
  }
}

}  // namespace quillon
