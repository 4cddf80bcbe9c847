#include "core/Common.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

size_t TProtoFrame::Size() const {
    return static_cast<size_t>(std::clamp(m_iLen, 0, MaxFrameLen));
}

TProtoFrame TProtoFrame::FromBytes(const void* Data, size_t Len) {
    TProtoFrame F;
    const size_t N = std::min(Len, static_cast<size_t>(MaxFrameLen));
    if (N > 0 && Data != nullptr) {
        std::memcpy(F.m_aData, Data, N);
    }
    F.m_iLen = static_cast<int32_t>(N);
    return F;
}

// ---------------------------------------------------------------------------------------------
// Calendar arithmetic on a proleptic Gregorian calendar (H. Hinnant's days-from-civil).

namespace {

constexpr int64_t DaysFrom1970To1899 = 25569; // TDateTime 0 is 1899-12-30

int64_t DaysFromCivil(int64_t y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468; // days since 1970-01-01
}

void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y += m <= 2;
}

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    static const int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : Days[m - 1];
}

} // namespace

TDateTime Now() {
    using namespace std::chrono;
    const auto Tp = system_clock::now();
    const auto Ms = duration_cast<milliseconds>(Tp.time_since_epoch()).count();
    const std::time_t Secs = static_cast<std::time_t>(Ms / 1000);
    std::tm Local{};
#if defined(_WIN32)
    localtime_s(&Local, &Secs); // the C runtime's thread-safe form, arguments swapped
#else
    localtime_r(&Secs, &Local);
#endif
    return EncodeDateTime(Local.tm_year + 1900, Local.tm_mon + 1, Local.tm_mday, Local.tm_hour,
                          Local.tm_min, Local.tm_sec, static_cast<int>(Ms % 1000));
}

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Result) {
    if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 ||
        Day > DaysInMonth(Year, Month)) {
        return false;
    }
    Result = static_cast<double>(DaysFromCivil(Year, Month, Day) + DaysFrom1970To1899);
    return true;
}

bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Result) {
    if (Hour < 0 || Hour > 23 || Min < 0 || Min > 59 || Sec < 0 || Sec > 59 || MSec < 0 ||
        MSec > 999) {
        return false;
    }
    Result = (((Hour * 60.0 + Min) * 60.0 + Sec) * 1000.0 + MSec) / MSecsPerDay;
    return true;
}

TDateTime EncodeDate(int Year, int Month, int Day) {
    TDateTime R = 0;
    return TryEncodeDate(Year, Month, Day, R) ? R : 0;
}

TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Min, int Sec, int MSec) {
    TDateTime D = 0, T = 0;
    if (!TryEncodeDate(Year, Month, Day, D) || !TryEncodeTime(Hour, Min, Sec, MSec, T)) {
        return 0;
    }
    // Before 1899-12-30 the time of day still counts forward from the day's midnight.
    return D >= 0 ? D + T : D - T;
}

bool DecodeDateTime(TDateTime DT, TDateTimeParts& Parts) {
    Parts = TDateTimeParts{};
    // 1e15 days is far beyond any year a device can send and keeps the arithmetic exact.
    if (!std::isfinite(DT) || std::fabs(DT) > 1e15) {
        return false;
    }
    double WholeDays = std::trunc(DT);
    double Frac = std::fabs(DT - WholeDays);
    int64_t Ms = std::llround(Frac * MSecsPerDay);
    int64_t Days = static_cast<int64_t>(WholeDays);
    // Rounding reached the next midnight. The whole-day part names the calendar day on both
    // sides of day zero, so the next day is always one more.
    if (Ms >= static_cast<int64_t>(MSecsPerDay)) {
        Ms -= static_cast<int64_t>(MSecsPerDay);
        Days += 1;
    }
    const int64_t Unix = Days - DaysFrom1970To1899;
    CivilFromDays(Unix, Parts.Year, Parts.Month, Parts.Day);
    Parts.Hour = static_cast<int>(Ms / 3600000);
    Parts.Minute = static_cast<int>(Ms / 60000 % 60);
    Parts.Second = static_cast<int>(Ms / 1000 % 60);
    Parts.MSec = static_cast<int>(Ms % 1000);
    // 1970-01-01 was a Thursday (ISO 4).
    Parts.DayOfWeek = static_cast<int>(((Unix % 7 + 7) % 7 + 3) % 7 + 1);
    return true;
}

std::string PrintableText(const uint8_t* AData, size_t ALen) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string Out;
    Out.reserve(ALen);
    for (size_t i = 0; i < ALen; ++i) {
        const uint8_t C = AData[i];
        if (C >= 0x20 && C < 0x7F) {
            Out += static_cast<char>(C);
        } else {
            Out += "\\x";
            Out += Digits[C >> 4];
            Out += Digits[C & 0x0F];
        }
    }
    return Out;
}

std::string FormatDateTime(std::string_view Format, TDateTime DT) {
    TDateTimeParts P;
    DecodeDateTime(DT, P);
    std::string Out;
    char Buf[32];
    auto Num = [&](long long V, int Width) {
        std::snprintf(Buf, sizeof Buf, "%0*lld", Width, V);
        Out += Buf;
    };
    auto Starts = [&](size_t i, std::string_view Tok) {
        if (Format.size() - i < Tok.size()) {
            return false;
        }
        for (size_t k = 0; k < Tok.size(); ++k) {
            if ((Format[i + k] | 0x20) != Tok[k]) {
                return false;
            }
        }
        return true;
    };
    for (size_t i = 0; i < Format.size();) {
        const char C = Format[i];
        if (C == '"' || C == '\'') {
            const size_t End = Format.find(C, i + 1);
            const size_t Stop = End == std::string_view::npos ? Format.size() : End;
            Out.append(Format.substr(i + 1, Stop - i - 1));
            i = End == std::string_view::npos ? Format.size() : End + 1;
        } else if (Starts(i, "yyyy")) {
            Num(P.Year, 4);
            i += 4;
        } else if (Starts(i, "yy")) {
            Num(((P.Year % 100) + 100) % 100, 2);
            i += 2;
        } else if (Starts(i, "zzz")) {
            Num(P.MSec, 3);
            i += 3;
        } else if (Starts(i, "mm") || Starts(i, "dd") || Starts(i, "hh") || Starts(i, "nn") ||
                   Starts(i, "ss")) {
            const char T = static_cast<char>(C | 0x20);
            Num(T == 'm'   ? P.Month
                : T == 'd' ? P.Day
                : T == 'h' ? P.Hour
                : T == 'n' ? P.Minute
                           : P.Second,
                2);
            i += 2;
        } else if (Starts(i, "m") || Starts(i, "d") || Starts(i, "h") || Starts(i, "n") ||
                   Starts(i, "s")) {
            const char T = static_cast<char>(C | 0x20);
            Num(T == 'm'   ? P.Month
                : T == 'd' ? P.Day
                : T == 'h' ? P.Hour
                : T == 'n' ? P.Minute
                           : P.Second,
                1);
            i += 1;
        } else {
            Out += C;
            i += 1;
        }
    }
    return Out;
}

int64_t DateTimeToUnixMs(TDateTime DT) {
    TDateTimeParts P;
    if (!DecodeDateTime(DT, P)) {
        return 0;
    }
    const int64_t Days = DaysFromCivil(P.Year, P.Month, P.Day);
    return Days * 86400000LL + ((P.Hour * 60LL + P.Minute) * 60LL + P.Second) * 1000LL + P.MSec;
}

TDateTime UnixMsToDateTime(int64_t Ms) {
    // Floor division keeps the time of day positive for instants before 1970.
    int64_t Days = Ms / 86400000LL;
    int64_t Rem = Ms % 86400000LL;
    if (Rem < 0) {
        Rem += 86400000LL;
        Days -= 1;
    }
    const double D = static_cast<double>(Days + DaysFrom1970To1899);
    const double T = static_cast<double>(Rem) / MSecsPerDay;
    return D >= 0 ? D + T : D - T;
}

void LogFrame(const TProtoFrame& Frame, int Kind) {
    if (ParserForm != nullptr) {
        ParserForm->ParseMessage(Now(), Frame, Kind);
    }
}

void LogFrame(const TProtoFrame& Frame, int Kind, std::string_view AReason) {
    if (ParserForm == nullptr) {
        return;
    }
    if (AReason.empty()) {
        ParserForm->ParseMessage(Now(), Frame, Kind);
    } else {
        ParserForm->ParseMessageWithReason(Now(), Frame, Kind, AReason);
    }
}
