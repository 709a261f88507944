/*
 * Implements TControls: every control is a Control record in a hash keyed by its name. The Add
 * calls declare a control with its start state, and every later read or write finds it through
 * Get, so a control must be declared before any job touches it. Setters of a single value emit
 * changed() only when the stored value really changes. Setters of whole lists, memo lines and
 * table rows always emit it.
 */
#include "app/core/controls.h"

#include <algorithm>
#include <stdexcept>

namespace qp {

// An undeclared name throws std::logic_error naming it, so a misspelt name fails at first use
// instead of reading a default value.
const TControls::Control& TControls::Get(const QString& aName) const
{
    auto it = fControls.constFind(aName);
    if (it == fControls.constEnd()) throw std::logic_error("no control named " + aName.toStdString());
    return *it;
}

TControls::Control& TControls::Get(const QString& aName)
{
    auto it = fControls.find(aName);
    if (it == fControls.end()) throw std::logic_error("no control named " + aName.toStdString());
    return *it;
}

void TControls::AddCheckBox(const QString& aName, bool aChecked)
{
    Control c;
    c.kind = ckCheckBox;
    c.value = aChecked;
    // QHash::insert replaces a control already declared under the name, click handler included.
    fControls.insert(aName, c);
}

void TControls::AddNumberBox(const QString& aName, int aValue, int aMin, int aMax)
{
    Control c;
    c.kind = ckNumberBox;
    c.min = aMin;
    c.max = aMax;
    // The start value is clamped like later ones: AddNumberBox(n, 150, 0, 100) stores 100.
    // std::clamp needs aMin <= aMax.
    c.value = std::clamp(aValue, aMin, aMax);
    fControls.insert(aName, c);
}

void TControls::AddText(const QString& aName, const QString& aText)
{
    Control c;
    c.kind = ckText;
    c.value = aText;
    fControls.insert(aName, c);
}

void TControls::AddList(const QString& aName, const QStringList& aItems, int aIndex)
{
    Control c;
    c.kind = ckList;
    c.list = aItems;
    // An index that does not fit the entries becomes -1: with 3 items, index 3 or -5 selects
    // nothing.
    c.index = (aIndex >= 0 && aIndex < aItems.size()) ? aIndex : -1;
    fControls.insert(aName, c);
}

void TControls::AddMemo(const QString& aName, const QStringList& aLines)
{
    Control c;
    c.kind = ckMemo;
    c.list = aLines;
    fControls.insert(aName, c);
}

void TControls::AddTable(const QString& aName, const QList<QStringList>& aRows)
{
    Control c;
    c.kind = ckTable;
    c.rows = aRows;
    fControls.insert(aName, c);
}

QList<QStringList> TControls::Rows(const QString& aName) const { return Get(aName).rows; }

void TControls::SetRows(const QString& aName, const QList<QStringList>& aRows)
{
    // No comparison with the old rows, so changed() is emitted even for identical content.
    Get(aName).rows = aRows;
    emit changed(aName);
}

void TControls::AppendRow(const QString& aName, const QStringList& aRow)
{
    Get(aName).rows.append(aRow);
    emit changed(aName);
}

bool TControls::Checked(const QString& aName) const { return Get(aName).value.toBool(); }

void TControls::SetChecked(const QString& aName, bool aChecked)
{
    Control& c = Get(aName);
    // An unchanged state returns before both the signal and the click handler, so setting the same
    // state twice runs the handler once.
    if (c.value.toBool() == aChecked) return;
    c.value = aChecked;
    emit changed(aName);
    // The handler may be replaced or the control set again inside it: call a copy.
    if (std::function<void()> handler = c.onClick) handler();
}

void TControls::OnClick(const QString& aName, std::function<void()> aHandler)
{
    Get(aName).onClick = std::move(aHandler);
}

int TControls::Number(const QString& aName) const { return Get(aName).value.toInt(); }

void TControls::SetNumber(const QString& aName, int aValue)
{
    Control& c = Get(aName);
    // The value is clamped before the comparison: setting 150 on a box with maximum 100 that
    // already holds 100 emits nothing.
    const int v = std::clamp(aValue, c.min, c.max);
    if (c.value.toInt() == v) return;
    c.value = v;
    emit changed(aName);
}

void TControls::SetNumberText(const QString& aName, const QString& aText)
{
    bool ok = false;
    // Read as 64 bits and clamped before narrowing: " 99999999999" sets the maximum instead of
    // overflowing int, while "12a" changes nothing.
    const qlonglong v = aText.trimmed().toLongLong(&ok);
    if (!ok) return;
    const Control& c = Get(aName);
    SetNumber(aName, int(std::clamp<qlonglong>(v, c.min, c.max)));
}

QString TControls::Text(const QString& aName) const { return Get(aName).value.toString(); }

void TControls::SetText(const QString& aName, const QString& aText)
{
    Control& c = Get(aName);
    if (c.value.toString() == aText) return;
    c.value = aText;
    emit changed(aName);
}

QStringList TControls::Items(const QString& aName) const { return Get(aName).list; }

void TControls::SetItems(const QString& aName, const QStringList& aItems)
{
    Control& c = Get(aName);
    c.list = aItems;
    // The old index may not fit the new entries, so the selection is dropped.
    c.index = -1;
    emit changed(aName);
}

int TControls::ItemIndex(const QString& aName) const { return Get(aName).index; }

void TControls::SetItemIndex(const QString& aName, int aIndex)
{
    Control& c = Get(aName);
    const int n = int(c.list.size());
    const int v = (aIndex >= 0 && aIndex < n) ? aIndex : -1;
    if (c.index == v) return;
    c.index = v;
    emit changed(aName);
}

QStringList TControls::Lines(const QString& aName) const { return Get(aName).list; }

void TControls::SetLines(const QString& aName, const QStringList& aLines)
{
    Get(aName).list = aLines;
    emit changed(aName);
}

void TControls::AppendLine(const QString& aName, const QString& aLine)
{
    Get(aName).list.append(aLine);
    // Listeners see the single line before the general change notice.
    emit lineAppended(aName, aLine);
    emit changed(aName);
}

bool TControls::Enabled(const QString& aName) const { return Get(aName).enabled; }

void TControls::SetEnabled(const QString& aName, bool aEnabled)
{
    Control& c = Get(aName);
    if (c.enabled == aEnabled) return;
    c.enabled = aEnabled;
    emit enabledChanged(aName);
}

}  // namespace qp
