#pragma once
// The query string of a web page request and the small text readers the
// pages and the login use: splitting into parameters, percent-decoding,
// reading a number, and taking a "Host" value apart. Stateless; safe on
// any number of threads at once.
//
// A page's parameters stay percent-encoded in the map and are decoded only
// when read, so the map's order is that of the raw names. '+' is never
// turned into a blank: the pages encode blanks as "%20".

#include <map>
#include <string>

// Raw (still encoded) parameter name to raw value, in byte order of the
// names.
using ParamMap = std::map<std::string, std::string>;

// Splits `query` at every '&' and stores each part with storeParamValue.
void parseQueryString(ParamMap& map, const std::string& query);

// Stores one "name=value" part (split at the first '='; the value may hold
// further '=' or be empty). A part without '=' is ignored. A later part of
// the same name replaces the earlier value.
void storeParamValue(ParamMap& map, const std::string& part);

// The raw value of `name`; empty when the query has no such parameter.
std::string getQueryParam(const ParamMap& map, const std::string& name);

// Percent-decodes `text` left to right. Each "%" takes the next two
// characters as one hexadecimal number, read as a stream reads one (blanks
// before it skipped, reading stopped at the first non-digit), and puts its
// low byte in their place. A "%" with fewer than two characters after it,
// or whose two characters hold no number, ends the decoding there: the
// rest is dropped. Never fails otherwise; the result may hold any byte,
// NUL included, so callers that build paths check it.
std::string decodeURLString(const std::string& text);

// The decoded value of `name` as UTF-8, every "&amp;" then replaced by "&".
std::string getAndDecodeParamStr(const ParamMap& map, const std::string& name);
// The same as wide text; empty when the decoded bytes are not UTF-8.
std::wstring getAndDecodeParam(const ParamMap& map, const std::string& name);

// The decimal number at the start of `text` (blanks before it skipped, an
// optional sign, digits up to the first non-digit). *ok tells whether one
// was read and fits an int; the result is meaningless when it is false.
int strToInt(const std::string& text, bool* ok);

// Takes a URL or a "Host" value apart: `domain` is what follows the first
// "//" (the whole text when there is none) up to the first "/" and then up
// to the first ":"; `page` is what follows that first "/", and is left as
// it was when there is no "/". "192.168.1.5:8084" gives 192.168.1.5.
void getDomainAndPagePartsFromURL(const std::string& url, std::string& domain,
                                  std::string& page);
