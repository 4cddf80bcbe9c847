// Version information of the running program. The build stamps it in (the project version of
// the build files), so there is always a block to read; a lookup of a key it does not hold gives
// an empty text.
#pragma once

#include <QString>

#include <map>

// A version block: its string table, looked up by key ("ProductName", "FileVersion", ...).
class TVerInfo {
public:
    explicit TVerInfo(std::map<QString, QString> AStrings = {});

    // Whether the block holds AKey; AValue gets its value, or empty.
    bool GetStringInfoEx(const QString& AKey, QString& AValue) const;
    // The value of AKey, empty when missing.
    QString GetStringInfo(const QString& AKey) const;
    QString ProductName() const { return GetStringInfo(QStringLiteral("ProductName")); }
    QString FileVersion() const { return GetStringInfo(QStringLiteral("FileVersion")); }

private:
    std::map<QString, QString> m_Strings;
};

// The version block of the running program.
class TAppVerInfo : public TVerInfo {
public:
    TAppVerInfo();
};
