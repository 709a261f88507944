// The small makers the pages of TForm1 are built from (formwidgets.h).
#include "gui/formwidgets.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace qp::gui {

QLabel* Label(const QString& aText, QWidget* parent)
{
    // Unlike the other makers, the caption gets no object name.
    auto* l = new QLabel(aText, parent);
    return l;
}

QCheckBox* CheckBox(const QString& aName, const QString& aCaption, QWidget* parent)
{
    auto* c = new QCheckBox(aCaption, parent);
    c->setObjectName(aName);
    return c;
}

QPushButton* Button(const QString& aName, const QString& aCaption, QWidget* parent)
{
    auto* b = new QPushButton(aCaption, parent);
    b->setObjectName(aName);
    // With autoDefault off, Return in the page does not press this button.
    b->setAutoDefault(false);
    return b;
}

QSpinBox* SpinBox(const QString& aName, QWidget* parent, int aStep)
{
    auto* s = new QSpinBox(parent);
    s->setObjectName(aName);
    s->setSingleStep(aStep);
    // Holding an arrow speeds the steps up after a while.
    s->setAccelerated(true);
    return s;
}

void HiddenEdit(const QString& aName, QWidget* parent)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(aName);
    // The edit stays a child of parent, so it remains reachable by objectName while never shown.
    e->hide();
}

}  // namespace qp::gui
