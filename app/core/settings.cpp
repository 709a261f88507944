#include "app/core/settings.h"

#include "app/core/controlnames.h"
#include "app/core/controls.h"
#include "app/core/inifile.h"
#include "app/core/modem.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace qp {

namespace {

QString KeyName(const TSettingDef& aDef)
{
    return QStringLiteral("[%1] %2").arg(QLatin1String(aDef.section), QLatin1String(aDef.name));
}

}  // namespace

QString TSettings::FilePath() const { return QDir(fFolder).filePath(QStringLiteral("utils.ini")); }

void TSettings::Apply(const TSettingDef& aDef, const QString& aValue)
{
    TControls& c = fControls;
    const QString control = QLatin1String(aDef.control);
    // The kind words are UTF-8 text, never Latin-1: this is the one message a user gets about utils.ini.
    auto conversionError = [&](const QString& aKind) {
        QString message =
            QStringLiteral("\"%1\" не является %2 (%3, %4)").arg(aValue, aKind, FilePath(), KeyName(aDef));
        if (!QFileInfo::exists(FilePath())) message += QStringLiteral(". Файл настроек не найден: %1").arg(FilePath());
        throw TSettingsError(message.toStdString());
    };
    switch (aDef.type) {
    case TSettingType::Bool: {
        const std::optional<bool> v = IniToBool(aValue);
        if (!v) conversionError(QStringLiteral("логическим значением"));
        c.SetChecked(control, *v);  // its click handler runs when the state changes
        break;
    }
    case TSettingType::Int: {
        const std::optional<int> v = IniToInt(aValue);
        if (!v) conversionError(QStringLiteral("целым числом"));
        c.SetNumber(control, *v);
        break;
    }
    case TSettingType::Text: c.SetText(control, aValue); break;
    case TSettingType::NumberText: c.SetNumberText(control, aValue); break;
    case TSettingType::ListIndex: {
        const std::optional<int> v = IniToInt(aValue);
        if (!v) conversionError(QStringLiteral("целым числом"));
        // Only the entry shown; the port itself is not changed.
        c.SetItemIndex(control, *v);
        break;
    }
    case TSettingType::PortNumber:
        // A value that is no number is ignored: the port number stays as it was.
        if (const std::optional<int> v = IniToInt(aValue)) fModem.SetPortNumber(*v);
        break;
    case TSettingType::Optional:
        if (aDef.key == skGSMDevicePath)
            fModem.SetDevicePath(aValue);
        else
            c.SetText(control, aValue);
        break;
    }
}

void TSettings::LoadINI()
{
    TIniFile ini;
    QString error;
    if (!ini.Load(FilePath(), &error)) throw TSettingsError(error.toStdString());
    // A value that does not convert ends the load at its key. What applying a value starts and raises (a
    // port that does not open) does not: the later settings ([Cluster], [Alerts]) are applied all the
    // same, then the first such error goes on.
    std::exception_ptr first;
    for (TSettingKey key : kLoadOrder) {
        const TSettingDef& def = kSettings[size_t(key)];
        const QString fallback = def.fallback ? QLatin1String(def.fallback) : QString();
        try {
            Apply(def, ini.ReadString(QLatin1String(def.section), QLatin1String(def.name), fallback));
        } catch (const TSettingsError&) {
            throw;
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

QString TSettings::ValueOf(const TSettingDef& aDef)
{
    const TControls& c = fControls;
    const QString control = QLatin1String(aDef.control);
    switch (aDef.type) {
    case TSettingType::Bool:
        // A port the program closed for a lost line is still wanted open.
        if (aDef.key == skAutoOpenPortGSM) return IniFromBool(c.Checked(control) || fModem.PortWanted());
        return IniFromBool(c.Checked(control));
    case TSettingType::Int: return QString::number(c.Number(control));
    case TSettingType::Text: return c.Text(control);
    case TSettingType::NumberText: return c.NumberText(control);
    case TSettingType::ListIndex: return QString::number(c.ItemIndex(control));
    case TSettingType::PortNumber: return QString::number(fModem.PortNumber());
    case TSettingType::Optional: return aDef.key == skGSMDevicePath ? fModem.DevicePath() : c.Text(control);
    }
    return QString();
}

void TSettings::SaveINI()
{
    const QString path = FilePath();
    TIniFile ini;
    QString error;
    if (!ini.Load(path, &error)) throw TSettingsError(error.toStdString());
    // The section [Alerts] is written whole once one of its values differs from its default or the file
    // has one of its keys; otherwise left out, so that a file of the old program keeps its fifteen keys.
    bool alertsInUse = false;
    for (const TSettingDef& def : kSettings)
        if (def.fallback && (ValueOf(def) != QLatin1String(def.fallback) ||
                             ini.KeyExists(QLatin1String(def.section), QLatin1String(def.name))))
            alertsInUse = true;
    for (const TSettingDef& def : kSettings) {
        const QString value = ValueOf(def);
        const QString section = QLatin1String(def.section), name = QLatin1String(def.name);
        // The keys this platform adds are written when they hold something or are in the file already, so
        // that a file of the old program keeps its fifteen keys.
        if (def.type == TSettingType::Optional && value.isEmpty() && !ini.KeyExists(section, name)) continue;
        if (def.fallback && !alertsInUse) continue;
        if (!ini.WriteString(section, name, value))
            throw TSettingsError(
                QStringLiteral("Значение %1 не записывается в файл настроек %2").arg(KeyName(def), path).toStdString());
    }
    if (!ini.Save(path, &error)) throw TSettingsError(error.toStdString());
}

}  // namespace qp
