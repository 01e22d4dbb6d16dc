// The tests' stand-in for the DB2 client's database directory. The station names its database by
// alias (DBALIAS=<alias>), which is what DB2 reads; the PostgreSQL ODBC driver that stands in for
// DB2 knows no such keyword and would silently connect to a default database. Registered under
// the station's driver name, this library turns DBALIAS=<alias> into DATABASE=<alias in lower
// case> (DB2 aliases are case-blind, PostgreSQL's unquoted names lower case) and hands the call
// to the PostgreSQL driver. Everything else the driver manager looks up here is the PostgreSQL
// driver's own: this library links it, and a symbol looked up in a library is searched in what
// it links too.
//
// Built by scripts/testdb: g++ -shared -fPIC -DNEMBRIN_REAL_DRIVER='"…/psqlodbcw.so"' … <driver>
#include <sql.h>
#include <sqlext.h>

#include <dlfcn.h>
#include <string>

namespace {

using Chars = std::basic_string<SQLWCHAR>;
using DriverConnectW = SQLRETURN(SQL_API*)(SQLHDBC, SQLHWND, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                           SQLSMALLINT*, SQLUSMALLINT);

SQLWCHAR lower(SQLWCHAR c)
{
    return c >= 'A' && c <= 'Z' ? SQLWCHAR(c - 'A' + 'a') : c;
}

bool sameKeyword(const Chars& key, const char* name)
{
    size_t i = 0;
    for (; name[i]; ++i)
        if (i >= key.size() || lower(key[i]) != lower(SQLWCHAR(name[i])))
            return false;
    return i == key.size();
}

// The connection string with its DBALIAS pair rewritten; the other pairs as they were. A value
// in braces ends at the "}" that is not doubled.
Chars rewrite(const Chars& in)
{
    Chars out;
    size_t i = 0;
    while (i < in.size()) {
        const size_t equals = in.find(SQLWCHAR('='), i);
        if (equals == Chars::npos) {
            out += in.substr(i);
            break;
        }
        const Chars key = in.substr(i, equals - i);
        size_t end = equals + 1;
        if (end < in.size() && in[end] == '{') {
            for (++end; end < in.size(); ++end) {
                if (in[end] == '}' && end + 1 < in.size() && in[end + 1] == '}')
                    ++end;
                else if (in[end] == '}')
                    break;
            }
            end = end < in.size() ? end + 1 : end;
        }
        end = in.find(SQLWCHAR(';'), end);
        if (end == Chars::npos)
            end = in.size();
        Chars value = in.substr(equals + 1, end - equals - 1);
        if (sameKeyword(key, "DBALIAS")) {
            for (auto& c : value)
                c = lower(c);
            out += Chars{'D', 'A', 'T', 'A', 'B', 'A', 'S', 'E'};
        } else {
            out += key;
        }
        out += SQLWCHAR('=');
        out += value;
        if (end < in.size())
            out += SQLWCHAR(';');
        i = end + 1;
    }
    return out;
}

} // namespace

extern "C" SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC dbc, SQLHWND window, SQLWCHAR* in, SQLSMALLINT inLength,
                                               SQLWCHAR* out, SQLSMALLINT outMax, SQLSMALLINT* outLength,
                                               SQLUSMALLINT completion)
{
    static const auto real = reinterpret_cast<DriverConnectW>(
        dlsym(dlopen(NEMBRIN_REAL_DRIVER, RTLD_NOW | RTLD_NOLOAD), "SQLDriverConnectW"));
    if (!real)
        return SQL_ERROR;
    Chars given;
    if (in)
        given = inLength == SQL_NTS ? Chars(in) : Chars(in, size_t(inLength));
    Chars changed = rewrite(given);
    return real(dbc, window, changed.data(), SQLSMALLINT(changed.size()), out, outMax, outLength, completion);
}
