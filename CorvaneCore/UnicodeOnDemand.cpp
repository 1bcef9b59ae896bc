// The ICU functions the core calls, each loading the library on first use
// (UnicodeOnDemand.hpp, OnDemand.hpp). ICU's headers give every function a
// name with the library's version (u_charType_72), so these definitions carry
// that name, and each looks up the library's own function under it.

#include "UnicodeOnDemand.hpp"

#include <unicode/ubrk.h>
#include <unicode/ucal.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/udat.h>
#include <unicode/unorm2.h>
#include <unicode/uregex.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <stdexcept>
#include <string>

#include "OnDemand.hpp"

namespace corvane::unicodeOnDemand {

namespace {
namespace UnicodeOnDemand_cpp {

// Built on the first call, which the language makes thread-safe. load and the wrappers below share
// this one object, so they look in the same library.
onDemand::Library& library() {
    static onDemand::Library shared(libraryName, "the Unicode library");
    return shared;
}

// The function found, or the reason it is not there as an error.
template <class Function>
Function* required(Function* found, const char* name) {
    // An empty failure text means that the library itself was loaded and just lacks this function.
    // The lookup was an argument of this call, so it has already run when the reason is read.
    if (found) return found;
    const std::string& why = library().failure();
    throw std::runtime_error(why.empty() ? "the Unicode library has no " + std::string(name) : why);
}

}  // namespace UnicodeOnDemand_cpp
}  // namespace

// Naming another file has an effect only before the first ICU call, since that call settles which
// library is used.
bool load(const char* file) { return UnicodeOnDemand_cpp::library().load(file); }

}  // namespace corvane::unicodeOnDemand

// The name is used in two forms: passed on to the lookup it is expanded first, to u_charType_72
// for instance, while #name keeps the plain u_charType for the error text. The full qualification
// is needed because the functions below are outside the namespace.
#define CORVANE_ICU(name)                                    \
    corvane::unicodeOnDemand::UnicodeOnDemand_cpp::required( \
        CORVANE_ON_DEMAND(corvane::unicodeOnDemand::UnicodeOnDemand_cpp::library(), name), #name)

extern "C" {

// The definitions from here on must match ICU's own declarations exactly, as they have C linkage
// under the same names. If the library is missing they throw before ICU is reached, so a
// UErrorCode argument stays as the caller set it.
int8_t u_charType(UChar32 c) { return CORVANE_ICU(u_charType)(c); }

int32_t u_getIntPropertyValue(UChar32 c, UProperty which) { return CORVANE_ICU(u_getIntPropertyValue)(c, which); }

UBool u_hasBinaryProperty(UChar32 c, UProperty which) { return CORVANE_ICU(u_hasBinaryProperty)(c, which); }

UChar* u_strFromUTF8WithSub(UChar* dest, int32_t destCapacity, int32_t* pDestLength, const char* src, int32_t srcLength,
                            UChar32 subchar, int32_t* pNumSubstitutions, UErrorCode* pErrorCode) {
    return CORVANE_ICU(u_strFromUTF8WithSub)(dest, destCapacity, pDestLength, src, srcLength, subchar,
                                             pNumSubstitutions, pErrorCode);
}

// The locale changes the result: a capital "I" becomes "i" in English but a dotless "ı" in
// Turkish.
int32_t u_strToLower(UChar* dest, int32_t destCapacity, const UChar* src, int32_t srcLength, const char* locale,
                     UErrorCode* pErrorCode) {
    return CORVANE_ICU(u_strToLower)(dest, destCapacity, src, srcLength, locale, pErrorCode);
}

// The capacity counts bytes while the source length counts UTF-16 units: "€" is one unit but takes
// three bytes.
char* u_strToUTF8WithSub(char* dest, int32_t destCapacity, int32_t* pDestLength, const UChar* src, int32_t srcLength,
                         UChar32 subchar, int32_t* pNumSubstitutions, UErrorCode* pErrorCode) {
    return CORVANE_ICU(u_strToUTF8WithSub)(dest, destCapacity, pDestLength, src, srcLength, subchar, pNumSubstitutions,
                                           pErrorCode);
}

// The result can be longer than the source: "ß" becomes "SS", two units from one.
int32_t u_strToUpper(UChar* dest, int32_t destCapacity, const UChar* src, int32_t srcLength, const char* locale,
                     UErrorCode* pErrorCode) {
    return CORVANE_ICU(u_strToUpper)(dest, destCapacity, src, srcLength, locale, pErrorCode);
}

// A missing function is passed over here instead of going through required, which would throw: a
// close call is typical of destructors, and an exception leaving one would end the process. The
// other close functions follow the same pattern.
void ubrk_close(UBreakIterator* bi) {
    if (auto* f = CORVANE_ON_DEMAND(corvane::unicodeOnDemand::UnicodeOnDemand_cpp::library(), ubrk_close)) f(bi);
}

int32_t ubrk_first(UBreakIterator* bi) { return CORVANE_ICU(ubrk_first)(bi); }

int32_t ubrk_next(UBreakIterator* bi) { return CORVANE_ICU(ubrk_next)(bi); }

// ICU keeps a pointer to the text, not a copy, so the text must stay in place while the iterator
// walks over it.
UBreakIterator* ubrk_open(UBreakIteratorType type, const char* locale, const UChar* text, int32_t textLength,
                          UErrorCode* status) {
    return CORVANE_ICU(ubrk_open)(type, locale, text, textLength, status);
}

void ubrk_setText(UBreakIterator* bi, const UChar* text, int32_t textLength, UErrorCode* status) {
    CORVANE_ICU(ubrk_setText)(bi, text, textLength, status);
}

// Boundaries are then counted in the text's own units. After "é" the boundary is 2 for UTF-8 text
// opened with utext_openUTF8, but 1 for the UTF-16 text of ubrk_setText.
void ubrk_setUText(UBreakIterator* bi, UText* text, UErrorCode* status) {
    CORVANE_ICU(ubrk_setUText)(bi, text, status);
}

// A new calendar starts at the current time, so without this call the fields that are not set
// afterwards keep their parts of now.
void ucal_clear(UCalendar* calendar) { CORVANE_ICU(ucal_clear)(calendar); }

void ucal_close(UCalendar* cal) {
    if (auto* f = CORVANE_ON_DEMAND(corvane::unicodeOnDemand::UnicodeOnDemand_cpp::library(), ucal_close)) f(cal);
}

// The time is a double counting milliseconds since 1970, so one day is 86400000.
UDate ucal_getMillis(const UCalendar* cal, UErrorCode* status) { return CORVANE_ICU(ucal_getMillis)(cal, status); }

int32_t ucal_get(const UCalendar* cal, UCalendarDateFields field, UErrorCode* status) {
    return CORVANE_ICU(ucal_get)(cal, field, status);
}

UCalendar* ucal_open(const UChar* zoneID, int32_t len, const char* locale, UCalendarType type, UErrorCode* status) {
    return CORVANE_ICU(ucal_open)(zoneID, len, locale, type, status);
}

void ucal_setAttribute(UCalendar* cal, UCalendarAttribute attr, int32_t newValue) {
    CORVANE_ICU(ucal_setAttribute)(cal, attr, newValue);
}

void ucal_setMillis(UCalendar* cal, UDate dateTime, UErrorCode* status) {
    CORVANE_ICU(ucal_setMillis)(cal, dateTime, status);
}

// Months count from 0, so January is 0 and December 11. There is no status argument; a bad value
// shows only when the time is computed.
void ucal_set(UCalendar* cal, UCalendarDateFields field, int32_t value) { CORVANE_ICU(ucal_set)(cal, field, value); }

void ucnv_close(UConverter* converter) {
    if (auto* f = CORVANE_ON_DEMAND(corvane::unicodeOnDemand::UnicodeOnDemand_cpp::library(), ucnv_close)) f(converter);
}

UConverter* ucnv_open(const char* converterName, UErrorCode* err) { return CORVANE_ICU(ucnv_open)(converterName, err); }

// Converts the whole input in one call and resets the converter first, so it does not suit text
// that arrives in pieces.
int32_t ucnv_toUChars(UConverter* cnv, UChar* dest, int32_t destCapacity, const char* src, int32_t srcLength,
                      UErrorCode* pErrorCode) {
    return CORVANE_ICU(ucnv_toUChars)(cnv, dest, destCapacity, src, srcLength, pErrorCode);
}

void udat_close(UDateFormat* format) {
    if (auto* f = CORVANE_ON_DEMAND(corvane::unicodeOnDemand::UnicodeOnDemand_cpp::library(), udat_close)) f(format);
}

int32_t udat_format(const UDateFormat* format, UDate dateToFormat, UChar* result, int32_t resultLength,
                    UFieldPosition* position, UErrorCode* status) {
    return CORVANE_ICU(udat_format)(format, dateToFormat, result, resultLength, position, status);
}

// The time style comes before the date style. Both have the same type, so swapping them still
// compiles.
UDateFormat* udat_open(UDateFormatStyle timeStyle, UDateFormatStyle dateStyle, const char* locale, const UChar* tzID,
                       int32_t tzIDLength, const UChar* pattern, int32_t patternLength, UErrorCode* status) {
    return CORVANE_ICU(udat_open)(timeStyle, dateStyle, locale, tzID, tzIDLength, pattern, patternLength, status);
}

// parsePos works both ways: it gives the index to start at and receives the index where parsing
// stopped.
UDate udat_parse(const UDateFormat* format, const UChar* text, int32_t textLength, int32_t* parsePos,
                 UErrorCode* status) {
    return CORVANE_ICU(udat_parse)(format, text, textLength, parsePos, status);
}

// A lenient format takes 32 January as 1 February; a strict one refuses it.
void udat_setLenient(UDateFormat* fmt, UBool isLenient) { CORVANE_ICU(udat_setLenient)(fmt, isLenient); }

// ICU owns this shared instance and the caller must not close it, which is why there is no
// matching close function here.
const UNormalizer2* unorm2_getNFCInstance(UErrorCode* pErrorCode) {
    return CORVANE_ICU(unorm2_getNFCInstance)(pErrorCode);
}

UBool unorm2_isNormalized(const UNormalizer2* norm2, const UChar* s, int32_t length, UErrorCode* pErrorCode) {
    return CORVANE_ICU(unorm2_isNormalized)(norm2, s, length, pErrorCode);
}

// The length can change: "e" followed by a combining acute accent, two units, becomes the single
// unit "é".
int32_t unorm2_normalize(const UNormalizer2* norm2, const UChar* src, int32_t length, UChar* dest, int32_t capacity,
                         UErrorCode* pErrorCode) {
    return CORVANE_ICU(unorm2_normalize)(norm2, src, length, dest, capacity, pErrorCode);
}

// A regular expression object also holds its text and match position, so two threads cannot use
// one at once. A clone has its own and needs its own uregex_close.
URegularExpression* uregex_clone(const URegularExpression* regexp, UErrorCode* status) {
    return CORVANE_ICU(uregex_clone)(regexp, status);
}

void uregex_close(URegularExpression* regexp) {
    if (auto* f = CORVANE_ON_DEMAND(corvane::unicodeOnDemand::UnicodeOnDemand_cpp::library(), uregex_close)) f(regexp);
}

// Carries on after the previous match. False stands for an error as well as for no further match,
// so only the status tells them apart.
UBool uregex_findNext(URegularExpression* regexp, UErrorCode* status) {
    return CORVANE_ICU(uregex_findNext)(regexp, status);
}

// Group 0, the whole match, is not counted: "(a)(b)" gives 2, and groups 0 to 2 can be read.
int32_t uregex_groupCount(URegularExpression* regexp, UErrorCode* status) {
    return CORVANE_ICU(uregex_groupCount)(regexp, status);
}

int32_t uregex_group(URegularExpression* regexp, int32_t groupNum, UChar* dest, int32_t destCapacity,
                     UErrorCode* status) {
    return CORVANE_ICU(uregex_group)(regexp, groupNum, dest, destCapacity, status);
}

URegularExpression* uregex_open(const UChar* pattern, int32_t patternLength, uint32_t flags, UParseError* pe,
                                UErrorCode* status) {
    return CORVANE_ICU(uregex_open)(pattern, patternLength, flags, pe, status);
}

// In the replacement "$1" stands for group 1, so a literal dollar sign has to be escaped with a
// backslash.
int32_t uregex_replaceAll(URegularExpression* regexp, const UChar* replacementText, int32_t replacementLength,
                          UChar* destBuf, int32_t destCapacity, UErrorCode* status) {
    return CORVANE_ICU(uregex_replaceAll)(regexp, replacementText, replacementLength, destBuf, destCapacity, status);
}

void uregex_reset(URegularExpression* regexp, int32_t index, UErrorCode* status) {
    CORVANE_ICU(uregex_reset)(regexp, index, status);
}

// The text is not copied, so it must stay unchanged while matches are sought. It has to be set
// before the first uregex_findNext.
void uregex_setText(URegularExpression* regexp, const UChar* text, int32_t textLength, UErrorCode* status) {
    CORVANE_ICU(uregex_setText)(regexp, text, textLength, status);
}

UText* utext_close(UText* ut) {
    if (auto* f = CORVANE_ON_DEMAND(corvane::unicodeOnDemand::UnicodeOnDemand_cpp::library(), utext_close))
        return f(ut);
    // The caller expects a pointer back, and null tells it that there is no UText left to hold.
    return nullptr;
}

// Refers to the caller's bytes without copying them, so they must outlive the UText. With a null
// ut ICU allocates one, to be released with utext_close.
UText* utext_openUTF8(UText* ut, const char* s, int64_t length, UErrorCode* status) {
    return CORVANE_ICU(utext_openUTF8)(ut, s, length, status);
}

}  // extern "C"
