#include "app/VersionUnit.h"

#include <utility>

#ifndef KORBEX_VERSION
#error "KORBEX_VERSION must be defined by the build"
#endif

TVerInfo::TVerInfo(std::map<QString, QString> AStrings) : m_Strings(std::move(AStrings)) {}

bool TVerInfo::GetStringInfoEx(const QString& AKey, QString& AValue) const {
    const auto It = m_Strings.find(AKey);
    if (It == m_Strings.end()) {
        AValue.clear();
        return false;
    }
    AValue = It->second;
    return true;
}

QString TVerInfo::GetStringInfo(const QString& AKey) const {
    QString Value;
    GetStringInfoEx(AKey, Value);
    return Value;
}

TAppVerInfo::TAppVerInfo()
    : TVerInfo({
          {QStringLiteral("ProductName"), QStringLiteral("Korbex")},
          {QStringLiteral("FileVersion"), QStringLiteral(KORBEX_VERSION)},
          {QStringLiteral("ProductVersion"), QStringLiteral(KORBEX_VERSION)},
          {QStringLiteral("CompanyName"), QStringLiteral("KALO Ltd.")},
          {QStringLiteral("FileDescription"), QStringLiteral("Protocol test tool")},
      }) {}
