// The small makers the pages of TForm1 are built from: a caption, and the check box, button, spin box and
// hidden edit that show a control of the application (each named after its control, so that the binder and
// the tests find it by objectName).
#pragma once

#include <QString>

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QWidget;

namespace qp::gui {

QLabel* Label(const QString& aText, QWidget* parent);
QCheckBox* CheckBox(const QString& aName, const QString& aCaption, QWidget* parent);
// A button that never reacts to Return as the page's default.
QPushButton* Button(const QString& aName, const QString& aCaption, QWidget* parent);
QSpinBox* SpinBox(const QString& aName, QWidget* parent, int aStep = 1);
// The edit of a setting kept in utils.ini only: the control needs a widget, which is never shown.
void HiddenEdit(const QString& aName, QWidget* parent);

}  // namespace qp::gui
