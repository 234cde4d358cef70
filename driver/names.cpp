#include "driver/names.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include <strings.h>

namespace {

// One integer conversion: flags, field width, precision, then 'd' or 'i'.
struct Conversion {
    const char *start;  // the '%'
    const char *end;    // one past the conversion letter
    int field_width;
    int precision;      // -1 when absent
};

// Parses the conversion at p (which points at '%', not "%%").  Returns false
// for anything but a plain integer conversion.
bool parse_conversion(const char *p, Conversion *conv)
{
    conv->start = p++;
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '0')
        p++;
    long width = 0;
    while (std::isdigit((unsigned char)*p)) {
        width = width * 10 + (*p++ - '0');
        // Clamping inside the loop keeps a long digit run from overflowing; the clamped value 200
        // is still refused by format_frame_name.
        if (width > NAME_BUFFER_SIZE)
            width = NAME_BUFFER_SIZE;  // too long for a name either way
    }
    long precision = -1;
    if (*p == '.') {
        p++;
        // A bare '.' means precision 0, as in printf, which differs from the absent -1.
        precision = 0;
        while (std::isdigit((unsigned char)*p)) {
            precision = precision * 10 + (*p++ - '0');
            if (precision > NAME_BUFFER_SIZE)
                precision = NAME_BUFFER_SIZE;
        }
    }
    // Length modifiers, '*' and the end of the string all stop here, so "%ld" and a trailing '%'
    // are refused.
    if (*p != 'd' && *p != 'i')
        return false;
    conv->end = p + 1;
    conv->field_width = (int)width;
    conv->precision = (int)precision;
    return true;
}

}  // namespace

int check_name_pattern(const char *pattern, const char **why)
{
    int conversions = 0;
    for (const char *p = pattern; *p; p++) {
        if (*p != '%')
            continue;
        if (p[1] == '%') {
            p++;
            continue;
        }
        Conversion conv;
        if (!parse_conversion(p, &conv)) {
            *why = "only %d or %i with flags, width and precision is allowed";
            return 1;
        }
        if (++conversions > 1) {
            *why = "it holds more than one conversion";
            return 1;
        }
        // Stops on the conversion letter, since the loop's p++ then steps past it.
        p = conv.end - 1;
    }
    return 0;
}

// For example, "img%03d.pgm" with 7 parses to flag '0' and width 3, is rebuilt as "%03d", and
// gives "img007.pgm" with a return value of 10.
int format_frame_name(char *name, const char *pattern, int number)
{
    int n = 0;
    auto put = [&](char ch) {
        if (n < NAME_BUFFER_SIZE - 1)
            name[n] = ch;
        // Counts even characters that were not stored, so the check at the end sees the full
        // length.
        n++;
    };
    for (const char *p = pattern; *p; p++) {
        if (*p != '%') {
            put(*p);
            continue;
        }
        if (p[1] == '%') {
            put('%');
            p++;
            continue;
        }
        Conversion conv;
        if (!parse_conversion(p, &conv))
            return -1;  // an unchecked pattern: refuse rather than guess
        if (conv.field_width >= NAME_BUFFER_SIZE || conv.precision >= NAME_BUFFER_SIZE)
            return -1;
        // Only a conversion rebuilt from the checked pieces reaches snprintf.
        char flags[8];
        size_t f = 0;
        // Repeated flags are kept once; four distinct ones exist, so they fit the array with its
        // terminator.
        for (const char *q = conv.start + 1; *q == '-' || *q == '+' || *q == ' ' || *q == '0'; q++)
            if (f < sizeof flags - 1 && !std::memchr(flags, *q, f))
                flags[f++] = *q;
        flags[f] = '\0';
        char conversion_text[32];
        int used = std::snprintf(conversion_text, sizeof conversion_text, "%%%s", flags);
        if (conv.field_width > 0)
            used += std::snprintf(conversion_text + used, sizeof conversion_text - used, "%d", conv.field_width);
        if (conv.precision >= 0)
            used += std::snprintf(conversion_text + used, sizeof conversion_text - used, ".%d", conv.precision);
        std::snprintf(conversion_text + used, sizeof conversion_text - used, "d");
        // Width and precision are at most 199 here, so the spare 16 bytes leave room for a sign
        // and the terminator.
        char digits[NAME_BUFFER_SIZE + 16];
        int length = std::snprintf(digits, sizeof digits, conversion_text, number);
        if (length < 0)
            return -1;
        for (int k = 0; k < length && digits[k]; k++)
            put(digits[k]);
        p = conv.end - 1;
    }
    if (n > NAME_BUFFER_SIZE - 1)
        return -1;
    name[n] = '\0';
    return n;
}

namespace {

// An optional sign and the digits after it, from *p on (*p left after them),
// as an int; false when the number lies outside int, which stops the digits
// as soon as it does.
bool take_signed_digits(const char **p, long long *value)
{
    const char *q = *p;
    bool negative = false;
    if (*q == '+' || *q == '-')
        negative = *q++ == '-';
    long long v = 0;
    while (std::isdigit((unsigned char)*q)) {
        v = v * 10 + (*q++ - '0');
        if (v > (long long)INT_MAX + 1)
            return false;
    }
    *p = q;
    *value = negative ? -v : v;
    return *value >= INT_MIN && *value <= INT_MAX;
}

}  // namespace

int match_frame_name(const char *pattern, const char *name, int *number)
{
    // The text around the conversion, with "%%" as '%'.
    std::string prefix, suffix;
    std::string *side = &prefix;
    bool converts = false;
    for (const char *p = pattern; *p; p++) {
        if (*p != '%') {
            side->push_back(*p);
        } else if (p[1] == '%') {
            side->push_back('%');
            p++;
        } else {
            Conversion conv;
            if (converts || !parse_conversion(p, &conv))
                return 0;
            converts = true;
            side = &suffix;
            p = conv.end - 1;
        }
    }
    const std::size_t length = std::strlen(name);
    if (!converts)
        return prefix == name ? 2 : 0;
    if (length < prefix.size() + suffix.size() || std::strncmp(name, prefix.c_str(), prefix.size()) != 0 ||
        std::strcmp(name + length - suffix.size(), suffix.c_str()) != 0)
        return 0;
    // The digits between name the one number that can make it; formatting
    // that number again decides (padding, sign and width included).
    const std::string middle(name + prefix.size(), length - prefix.size() - suffix.size());
    const char *p = middle.c_str();
    while (*p == ' ')
        p++;
    long long value = 0;
    if (!take_signed_digits(&p, &value))
        return 0;
    char again[NAME_BUFFER_SIZE];
    if (format_frame_name(again, pattern, (int)value) < 0 || std::strcmp(again, name) != 0)
        return 0;
    *number = (int)value;
    return 1;
}

int parse_frame_number(const char *text, int *number)
{
    const char *p = text;
    while (std::isspace((unsigned char)*p))
        p++;
    long long value = 0;
    if (!take_signed_digits(&p, &value))
        return 1;
    *number = (int)value;
    return 0;
}

bool ends_in_ppm(const char *pattern)
{
    const std::size_t n = std::strlen(pattern);
    return n >= 3 && std::memcmp(pattern + n - 3, "ppm", 3) == 0;
}

bool ends_in_png(const char *pattern)
{
    const std::size_t n = std::strlen(pattern);
    return n >= 4 && strcasecmp(pattern + n - 4, ".png") == 0;
}

bool ends_in_tiff(const char *pattern)
{
    const std::size_t n = std::strlen(pattern);
    return (n >= 4 && strcasecmp(pattern + n - 4, ".tif") == 0) || (n >= 5 && strcasecmp(pattern + n - 5, ".tiff") == 0);
}
