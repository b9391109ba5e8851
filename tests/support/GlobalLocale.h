#pragma once

#include <locale>
#include <string>

// The process's global C++ locale set to numbers as a host's user may have them, for as long as
// this lives: a decimal point and a digit-group separator, groups of three.
class GlobalLocale
{
public:
    GlobalLocale(char point, char group)
        : previous(std::locale::global(
              std::locale(std::locale::classic(), new Numbers(point, group)))) // the locale owns it
    {
    }
    ~GlobalLocale() { std::locale::global(previous); }

    GlobalLocale(const GlobalLocale&) = delete;
    GlobalLocale& operator=(const GlobalLocale&) = delete;

private:
    struct Numbers : std::numpunct<char>
    {
        Numbers(char pointToUse, char groupToUse) : point(pointToUse), group(groupToUse) {}
        char do_decimal_point() const override { return point; }
        char do_thousands_sep() const override { return group; }
        std::string do_grouping() const override { return "\3"; }
        const char point, group;
    };

    const std::locale previous;
};
