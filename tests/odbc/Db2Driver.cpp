// The tests' DB2: a driver with the personality IBM documents for its CLI/ODBC driver, between
// the driver manager and the PostgreSQL ODBC driver that holds the data. Registered under the
// station's driver name, it takes the calls where DB2 answers otherwise than psqlODBC and hands
// every other call to psqlODBC unchanged (this library links it, and a symbol the driver manager
// looks up here that this file does not define is found there).
//
// What it imitates, each where IBM's documentation says so (Db2 11.5/12.1 for Linux, UNIX and
// Windows, "Call Level Interface Guide and Reference" unless named otherwise):
// - The connection string's grammar ("SQLDriverConnect function (CLI)"): keyword=value pairs
//   split at ";", braces only around the DRIVER value; any other value is read as it stands, so
//   PWD={x} is the password "{x}".
// - The database by its alias: DBALIAS names a database catalogued on the client, here a section
//   of db2cli.ini naming it with Database= ("db2cli.ini initialization file"); an alias that is
//   not catalogued fails with SQL1013N ("SQL1000-1999" messages).
// - A wrong user name or password fails with SQLSTATE 08001 and SQL30082N reason 24
//   ("SQL30000-SQL39999" messages).
// - CLI/ODBC keywords from the connection string, else from the alias's section of db2cli.ini,
//   else from its [COMMON] section ("CLI/ODBC configuration keywords"):
//     AutoCommit=0         manual-commit mode: a statement opens a unit of work that lasts until
//                          SQLEndTran, and SQLDisconnect refuses with SQLSTATE 25000 while one is
//                          open ("SQLDisconnect function": "SQLEndTran() must be called before
//                          calling SQLDisconnect() if an outstanding transaction exists").
//     LongDataCompat=1     large objects described as ODBC's long types; otherwise a binary
//                          large object is SQL_BLOB (-98) ("LongDataCompat CLI/ODBC keyword").
//     MapCharToWChar=1     character columns described as SQL_WCHAR, SQL_WVARCHAR,
//                          SQL_WLONGVARCHAR; otherwise SQL_CHAR and its kin
//                          ("MapCharToWChar CLI/ODBC keyword").
//     LobDataClientBufferLimit=n (CLI keyword GetDataLobNoTotal) a large object comes to the
//                          client in pieces of n bytes, the next one when the caller has taken the
//                          last; its length is SQL_NO_TOTAL while more is left on the server, and
//                          the last call gives SQL_SUCCESS with the size of its own piece
//                          ("LobDataClientBufferLimit IBM data server driver keyword").
// - Without that keyword a large object is brought to the client whole by the first SQLGetData,
//   which returns its total length; later calls hand out the rest from the client's copy, each
//   with the length still left, and SQL_NO_DATA once it is all out ("SQLGetData function (CLI)";
//   "LobDataClientBufferLimit"). Either way the caller's buffer is filled unless the object ends
//   in it (ODBC's "SQLGetData Function": a truncated value fills the buffer), and a call that does
//   not give the rest is SQL_SUCCESS_WITH_INFO with SQLSTATE 01004.
// - Column names as DB2 folds undelimited identifiers: upper case ("Identifiers", SQL Reference).
// - A table that does not exist is SQL0204N, "<name> is an undefined name", SQLSTATE 42704 in the
//   text and 42S02 in the record ("SQL0000-0999" messages; CLI's mapping to ODBC 3 SQLSTATEs).
// - Text in full UTF-16, as the W entry points carry it; a keyword given twice keeps its first
//   value (ODBC's "SQLDriverConnect Function"); SQL_DIAG_RETURNCODE is what the call returned.
// - A server that cannot be reached, or a connection lost (the server restarted, the session
//   ended by an administrator, the network gone), is SQL30081N ("SQL30000-SQL39999" messages):
//   SQLSTATE 08001 while connecting, and 40003, "statement completion unknown", when the link
//   fails during a statement or the end of a unit of work ("SQLSTATE messages", CLI). The
//   connection is then gone: it holds no unit of work, and SQLDisconnect succeeds.
//
// Built by scripts/testdb: g++ -shared -fPIC -DNEMBRIN_REAL_DRIVER='"…/psqlodbcw.so"' … <driver>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using Chars = std::basic_string<SQLWCHAR>;

constexpr SQLSMALLINT kSqlBlob = -98;
// What psqlODBC hands out per call while the whole object is brought over.
constexpr SQLLEN kTransferPiece = 64 * 1024;

template <class F> F realEntry(const char* name)
{
    static void* const driver = dlopen(NEMBRIN_REAL_DRIVER, RTLD_NOW | RTLD_NOLOAD);
    return reinterpret_cast<F>(driver ? dlsym(driver, name) : nullptr);
}
#define REAL(name) realEntry<decltype(&name)>(#name)

// UTF-16 (what the W entry points carry) as UTF-8 and back, whole: a user name, password or text
// beyond ASCII reaches the server, and the caller, as it was given. An unpaired surrogate becomes
// U+FFFD.
std::string narrow(const Chars& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

Chars widen(const std::string& s)
{
    Chars out;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char lead = static_cast<unsigned char>(s[i]);
        const int extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
        char32_t c = 0xFFFD;
        if (extra >= 0 && i + std::size_t(extra) < s.size()) {
            c = extra == 0 ? lead : lead & (0x3F >> extra);
            for (int k = 1; k <= extra; ++k)
                c = (c << 6) | (static_cast<unsigned char>(s[i + std::size_t(k)]) & 0x3F);
        }
        i += std::size_t(extra < 0 ? 1 : extra + 1);
        if (c >= 0x10000) {
            out += SQLWCHAR(0xD800 + ((c - 0x10000) >> 10));
            out += SQLWCHAR(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += SQLWCHAR(c);
        }
    }
    return out;
}

std::string upper(std::string s)
{
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// One diagnostic record of DB2's own, for a handle, until the next call this driver takes on it.
struct Diagnostic {
    std::string state;
    SQLINTEGER native = 0;
    std::string text;
};

struct Keywords {
    std::map<std::string, std::string> values; // keys upper case
    std::optional<std::string> get(const std::string& key) const
    {
        const auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
};

struct Connection {
    bool manualCommit = false;
    bool inTransaction = false;
    bool longDataCompat = false;
    bool mapCharToWChar = false;
    SQLLEN lobBufferLimit = 0;
};

// The large object being handed out from the client's copy.
// A large object as the client holds it: the whole of it, or with LobDataClientBufferLimit the
// piece of that size last brought over, of which `at` bytes were handed out.
struct Lob {
    SQLUSMALLINT column = 0;
    std::vector<char> bytes;
    std::size_t at = 0;
    bool null = false;
    bool served = false;
    // Nothing of the object is left on the server.
    bool complete = false;
};

struct Statement {
    SQLHDBC dbc = nullptr;
    std::optional<Lob> lob;
};

struct State {
    std::mutex mutex;
    std::map<SQLHANDLE, std::vector<Diagnostic>> diagnostics;
    // What the call that left the diagnostics returned (SQL_DIAG_RETURNCODE).
    std::map<SQLHANDLE, SQLRETURN> returned;
    std::map<SQLHDBC, Connection> connections;
    std::map<SQLHSTMT, Statement> statements;
};

State& state()
{
    static State s;
    return s;
}

void clearDiagnostics(SQLHANDLE h)
{
    state().diagnostics.erase(h);
    state().returned.erase(h);
}

SQLRETURN fail(SQLHANDLE h, Diagnostic d, SQLRETURN rc = SQL_ERROR)
{
    state().diagnostics[h] = {std::move(d)};
    state().returned[h] = rc;
    return rc;
}

// DB2's grammar: pairs split at ";", a DRIVER value may be enclosed in braces (and then holds
// ";"), every other value is taken as it stands up to the next ";"; the first of a repeated
// keyword counts.
Keywords parseConnectionString(const std::string& in)
{
    Keywords k;
    std::size_t i = 0;
    while (i < in.size()) {
        const std::size_t equals = in.find('=', i);
        if (equals == std::string::npos)
            break;
        const std::string key = upper(in.substr(i, equals - i));
        std::size_t end;
        std::string value;
        if (key == "DRIVER" && equals + 1 < in.size() && in[equals + 1] == '{') {
            end = in.find('}', equals + 2);
            if (end == std::string::npos)
                end = in.size();
            value = in.substr(equals + 2, end - equals - 2);
            end = in.find(';', end);
        } else {
            end = in.find(';', equals + 1);
            value = in.substr(equals + 1, (end == std::string::npos ? in.size() : end) - equals - 1);
        }
        // A keyword given twice keeps its first value (ODBC, "SQLDriverConnect Function").
        k.values.emplace(key, value);
        if (end == std::string::npos)
            break;
        i = end + 1;
    }
    return k;
}

// db2cli.ini: [section] lines of keyword=value, read from DB2CLIINIPATH (where DB2 looks for it
// when set), else beside the driver manager's odbcinst.ini.
std::map<std::string, Keywords> readCliIni()
{
    std::map<std::string, Keywords> sections;
    const char* folder = std::getenv("DB2CLIINIPATH");
    if (!folder)
        folder = std::getenv("ODBCSYSINI");
    if (!folder)
        return sections;
    std::ifstream file(std::string(folder) + "/db2cli.ini");
    std::string line, section;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            section = upper(line.substr(1, line.find(']') - 1));
            sections[section];
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos)
            sections[section].values[upper(line.substr(0, equals))] = line.substr(equals + 1);
    }
    return sections;
}

// A psqlODBC connection-string value: in braces with "}" doubled where it could end early.
std::string psqlValue(const std::string& v)
{
    if (v.find_first_of(";{}= ") == std::string::npos)
        return v;
    std::string out = "{";
    for (char c : v) {
        out += c;
        if (c == '}')
            out += '}';
    }
    return out + "}";
}

bool isBinary(SQLSMALLINT type)
{
    return type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY;
}

SQLSMALLINT describedType(const Connection& c, SQLSMALLINT type)
{
    if (isBinary(type))
        return c.longDataCompat ? SQL_LONGVARBINARY : kSqlBlob;
    switch (type) {
    case SQL_CHAR:
    case SQL_WCHAR:
        return c.mapCharToWChar ? SQL_WCHAR : SQL_CHAR;
    case SQL_VARCHAR:
    case SQL_WVARCHAR:
        return c.mapCharToWChar ? SQL_WVARCHAR : SQL_VARCHAR;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
        return c.mapCharToWChar ? SQL_WLONGVARCHAR : SQL_LONGVARCHAR;
    default:
        return type;
    }
}

Connection* connectionOf(SQLHSTMT stmt)
{
    const auto s = state().statements.find(stmt);
    if (s == state().statements.end())
        return nullptr;
    const auto c = state().connections.find(s->second.dbc);
    return c == state().connections.end() ? nullptr : &c->second;
}

void startedWork(SQLHSTMT stmt)
{
    if (Connection* c = connectionOf(stmt); c && c->manualCommit)
        c->inTransaction = true;
}

// Whether the real driver's last failure on `h` was a lost or unreachable server: psqlODBC's
// communication-link state (08S01), the server ending the session (57P01 to 57P03) or libpq's
// words for a server it cannot reach or that went away.
bool lostServer(SQLSMALLINT type, SQLHANDLE h)
{
    SQLWCHAR sqlState[6] = {}, text[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(REAL(SQLGetDiagRecW)(type, h, 1, sqlState, &native, text, 1024, &length)))
        return false;
    const std::string state = narrow(Chars(sqlState));
    const std::string words = narrow(Chars(text));
    if (state == "08S01" || state == "57P01" || state == "57P02" || state == "57P03")
        return true;
    for (const char* sign : {"server closed the connection", "could not receive data", "no connection to the server",
                             "terminating connection", "Connection refused", "No such file or directory",
                             "could not connect", "timeout expired", "connection has been lost"})
        if (words.find(sign) != std::string::npos)
            return true;
    return false;
}

// A table or view the statement names that does not exist (PostgreSQL's 42P01, "relation \"x\"
// does not exist"), as DB2 names it: SQL0204N with the name in upper case, SQLSTATE 42704 in the
// text and ODBC 3's 42S02 for the record ("SQL0000-0999" messages; CLI's SQLSTATE mapping).
std::optional<std::string> undefinedName(SQLHSTMT stmt)
{
    SQLWCHAR sqlState[6] = {}, text[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(REAL(SQLGetDiagRecW)(SQL_HANDLE_STMT, stmt, 1, sqlState, &native, text, 1024, &length))
        || narrow(Chars(sqlState)) != "42P01")
        return std::nullopt;
    const std::string words = narrow(Chars(text));
    const std::size_t open = words.find('"'), close = words.find('"', open + 1);
    if (open == std::string::npos || close == std::string::npos)
        return std::nullopt;
    return upper(words.substr(open + 1, close - open - 1));
}

SQLRETURN communicationFailure(SQLHANDLE h, const std::string& sqlState)
{
    return fail(h, {sqlState, -30081,
                    "[IBM][CLI Driver] SQL30081N  A communication error has been detected. Communication protocol "
                    "being used: \"TCP/IP\".  Communication API being used: \"SOCKETS\".  Location where the error "
                    "was detected: \"127.0.0.1\".  Communication function detecting the error: \"recv\".  Protocol "
                    "specific error code(s): \"*\", \"*\", \"0\".  SQLSTATE="
                        + sqlState});
}

// A failed call on a statement: a lost server as DB2 tells it, its connection's unit of work gone
// with it; any other failure as the real driver told it.
SQLRETURN statementOutcome(SQLHSTMT stmt, SQLRETURN rc)
{
    if (rc != SQL_ERROR)
        return rc;
    if (lostServer(SQL_HANDLE_STMT, stmt)) {
        if (Connection* c = connectionOf(stmt))
            c->inTransaction = false;
        return communicationFailure(stmt, "40003");
    }
    if (const std::optional<std::string> name = undefinedName(stmt))
        return fail(stmt, {"42S02", -204,
                           "[IBM][CLI Driver][DB2/LINUXX8664] SQL0204N  \"" + *name
                               + "\" is an undefined name.  SQLSTATE=42704"});
    return rc;
}

// The statement moves off its row: the client's copy of a large object goes with it.
void leaveRow(SQLHSTMT stmt)
{
    const std::lock_guard lock(state().mutex);
    clearDiagnostics(stmt);
    if (const auto s = state().statements.find(stmt); s != state().statements.end())
        s->second.lob.reset();
}

// Brings the next piece of a large object from the server to the client, in place of what the
// client already handed out: the whole object when `limit` is 0, otherwise at most `limit` bytes
// ("LobDataClientBufferLimit": pieces of the given size). Returns the real driver's failure.
SQLRETURN bringOver(SQLHSTMT stmt, Lob& lob, SQLLEN limit)
{
    lob.bytes.erase(lob.bytes.begin(), lob.bytes.begin() + std::ptrdiff_t(lob.at));
    lob.at = 0;
    while (!lob.complete && (limit == 0 || SQLLEN(lob.bytes.size()) < limit)) {
        const std::size_t have = lob.bytes.size();
        const SQLLEN want = limit == 0 ? kTransferPiece : std::min(kTransferPiece, limit - SQLLEN(have));
        lob.bytes.resize(have + std::size_t(want));
        SQLLEN got = 0;
        const SQLRETURN rc = REAL(SQLGetData)(stmt, lob.column, SQL_C_BINARY, lob.bytes.data() + have, want, &got);
        if (rc == SQL_NO_DATA) {
            lob.bytes.resize(have);
            lob.complete = true;
            break;
        }
        if (!SQL_SUCCEEDED(rc))
            return rc;
        if (got == SQL_NULL_DATA) {
            lob.bytes.clear();
            lob.null = true;
            lob.complete = true;
            break;
        }
        const bool more = rc == SQL_SUCCESS_WITH_INFO && (got == SQL_NO_TOTAL || got > want);
        lob.bytes.resize(have + std::size_t(more ? want : got));
        lob.complete = !more;
    }
    return SQL_SUCCESS;
}

template <class T> void put(SQLPOINTER to, T value)
{
    if (to)
        std::memcpy(to, &value, sizeof value);
}

// A string into an application's buffer of `bytes` bytes, cut to fit; SQL_SUCCESS_WITH_INFO when cut.
SQLRETURN putText(const std::string& text, SQLWCHAR* to, SQLINTEGER room, SQLSMALLINT* length)
{
    const Chars wide = widen(text);
    if (length)
        *length = SQLSMALLINT(wide.size());
    if (!to || room <= 0)
        return SQL_SUCCESS_WITH_INFO;
    const std::size_t n = std::min<std::size_t>(wide.size(), std::size_t(room - 1));
    std::copy_n(wide.begin(), n, to);
    to[n] = 0;
    return n < wide.size() ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

} // namespace

extern "C" {

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE parent, SQLHANDLE* out)
{
    const SQLRETURN rc = REAL(SQLAllocHandle)(type, parent, out);
    if (SQL_SUCCEEDED(rc) && type == SQL_HANDLE_STMT) {
        const std::lock_guard lock(state().mutex);
        state().statements[*out] = Statement{parent, std::nullopt};
    }
    return rc;
}

SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE h)
{
    {
        const std::lock_guard lock(state().mutex);
        clearDiagnostics(h);
        state().statements.erase(h);
        state().connections.erase(h);
    }
    return REAL(SQLFreeHandle)(type, h);
}

SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC dbc, SQLHWND window, SQLWCHAR* in, SQLSMALLINT inLength, SQLWCHAR* out,
                                    SQLSMALLINT outMax, SQLSMALLINT* outLength, SQLUSMALLINT completion)
{
    const std::lock_guard lock(state().mutex);
    clearDiagnostics(dbc);
    Chars given;
    if (in)
        given = inLength == SQL_NTS ? Chars(in) : Chars(in, std::size_t(inLength));
    const Keywords keywords = parseConnectionString(narrow(given));
    const std::map<std::string, Keywords> ini = readCliIni();
    const std::string alias = upper(keywords.get("DBALIAS").value_or(keywords.get("DSN").value_or("")));
    const auto section = ini.find(alias);
    if (alias.empty() || section == ini.end() || !section->second.get("DATABASE"))
        return fail(dbc, {"08001", -1013,
                          "[IBM][CLI Driver] SQL1013N  The database alias name or database name \"" + alias
                              + "\" could not be found.  SQLSTATE=42705"});
    const auto setting = [&](const std::string& key) -> std::string {
        if (auto v = keywords.get(key))
            return *v;
        if (auto v = section->second.get(key))
            return *v;
        if (const auto common = ini.find("COMMON"); common != ini.end())
            if (auto v = common->second.get(key))
                return *v;
        return {};
    };

    const std::string forwarded = "DATABASE=" + psqlValue(*section->second.get("DATABASE")) + ";UID="
                                  + psqlValue(keywords.get("UID").value_or("")) + ";PWD="
                                  + psqlValue(keywords.get("PWD").value_or(""));
    Chars wide = widen(forwarded);
    const SQLRETURN rc = REAL(SQLDriverConnectW)(dbc, window, wide.data(), SQLSMALLINT(wide.size()), out, outMax,
                                                 outLength, completion);
    std::fill(wide.begin(), wide.end(), SQLWCHAR(0));
    if (!SQL_SUCCEEDED(rc)) {
        SQLWCHAR sqlState[6] = {}, text[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        REAL(SQLGetDiagRecW)(SQL_HANDLE_DBC, dbc, 1, sqlState, &native, text, 1024, &length);
        if (narrow(Chars(text)).find("password authentication failed") != std::string::npos)
            return fail(dbc, {"08001", -30082,
                              "[IBM][CLI Driver] SQL30082N  Security processing failed with reason \"24\" "
                              "(\"USERNAME AND/OR PASSWORD INVALID\").  SQLSTATE=08001"});
        if (lostServer(SQL_HANDLE_DBC, dbc))
            return communicationFailure(dbc, "08001");
        return rc;
    }
    Connection c;
    c.manualCommit = setting("AUTOCOMMIT") == "0";
    c.longDataCompat = setting("LONGDATACOMPAT") == "1";
    c.mapCharToWChar = setting("MAPCHARTOWCHAR") == "1";
    std::string limit = setting("LOBDATACLIENTBUFFERLIMIT");
    if (limit.empty())
        limit = setting("GETDATALOBNOTOTAL");
    c.lobBufferLimit = limit.empty() ? 0 : SQLLEN(std::atoll(limit.c_str()));
    if (c.manualCommit)
        REAL(SQLSetConnectAttrW)(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    state().connections[dbc] = c;
    return rc;
}

SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length)
{
    const SQLRETURN rc = REAL(SQLSetConnectAttrW)(dbc, attribute, value, length);
    const std::lock_guard lock(state().mutex);
    clearDiagnostics(dbc);
    if (SQL_SUCCEEDED(rc) && attribute == SQL_ATTR_AUTOCOMMIT)
        if (const auto c = state().connections.find(dbc); c != state().connections.end()) {
            // Back to automatic commit commits what was open.
            c->second.manualCommit = SQLULEN(value) == SQL_AUTOCOMMIT_OFF;
            c->second.inTransaction = c->second.inTransaction && c->second.manualCommit;
        }
    return rc;
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC dbc)
{
    {
        const std::lock_guard lock(state().mutex);
        clearDiagnostics(dbc);
        const auto c = state().connections.find(dbc);
        if (c != state().connections.end() && c->second.manualCommit && c->second.inTransaction)
            return fail(dbc, {"25000", -99999, "[IBM][CLI Driver] CLI0116E  Invalid transaction state. SQLSTATE=25000"});
        state().connections.erase(dbc);
    }
    return REAL(SQLDisconnect)(dbc);
}

SQLRETURN SQL_API SQLEndTran(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT completion)
{
    const SQLRETURN rc = REAL(SQLEndTran)(type, h, completion);
    const std::lock_guard lock(state().mutex);
    clearDiagnostics(h);
    const bool lost = rc == SQL_ERROR && type == SQL_HANDLE_DBC && lostServer(type, h);
    if (SQL_SUCCEEDED(rc) || lost)
        for (auto& [dbc, c] : state().connections)
            if (type == SQL_HANDLE_ENV || dbc == h)
                c.inTransaction = false;
    return lost ? communicationFailure(h, "40003") : rc;
}

SQLRETURN SQL_API SQLExecute(SQLHSTMT stmt)
{
    const SQLRETURN rc = REAL(SQLExecute)(stmt);
    const std::lock_guard lock(state().mutex);
    clearDiagnostics(stmt);
    if (rc != SQL_ERROR && rc != SQL_INVALID_HANDLE)
        startedWork(stmt);
    return statementOutcome(stmt, rc);
}

SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT stmt, SQLWCHAR* text, SQLINTEGER length)
{
    const SQLRETURN rc = REAL(SQLExecDirectW)(stmt, text, length);
    const std::lock_guard lock(state().mutex);
    clearDiagnostics(stmt);
    if (rc != SQL_ERROR && rc != SQL_INVALID_HANDLE)
        startedWork(stmt);
    return statementOutcome(stmt, rc);
}

SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT stmt, SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT nameMax,
                                  SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                                  SQLSMALLINT* nullable)
{
    const SQLRETURN rc = REAL(SQLDescribeColW)(stmt, column, name, nameMax, nameLength, type, size, digits, nullable);
    const std::lock_guard lock(state().mutex);
    clearDiagnostics(stmt);
    if (!SQL_SUCCEEDED(rc))
        return rc;
    for (SQLSMALLINT i = 0; name && i < nameMax && name[i]; ++i)
        if (name[i] >= 'a' && name[i] <= 'z')
            name[i] = SQLWCHAR(name[i] - 'a' + 'A');
    if (const Connection* c = connectionOf(stmt); c && type)
        *type = describedType(*c, *type);
    return rc;
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT stmt)
{
    leaveRow(stmt);
    const SQLRETURN rc = REAL(SQLFetch)(stmt);
    const std::lock_guard lock(state().mutex);
    return statementOutcome(stmt, rc);
}

SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT stmt)
{
    leaveRow(stmt);
    return REAL(SQLCloseCursor)(stmt);
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER target,
                             SQLLEN room, SQLLEN* indicator)
{
    const std::lock_guard lock(state().mutex);
    clearDiagnostics(stmt);
    const auto s = state().statements.find(stmt);
    SQLWCHAR name[128];
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    const bool lobColumn = s != state().statements.end() && (cType == SQL_C_BINARY || cType == SQL_C_DEFAULT)
                           && SQL_SUCCEEDED(REAL(SQLDescribeColW)(stmt, column, name, 128, &nameLength, &type, &size,
                                                                  &digits, &nullable))
                           && isBinary(type);
    if (!lobColumn)
        return statementOutcome(stmt, REAL(SQLGetData)(stmt, column, cType, target, room, indicator));

    const Connection* c = connectionOf(stmt);
    const SQLLEN limit = c ? c->lobBufferLimit : 0;
    std::optional<Lob>& lob = s->second.lob;
    if (!lob || lob->column != column) {
        lob = Lob{column, {}, 0, false, false, false};
        if (const SQLRETURN rc = bringOver(stmt, *lob, limit); !SQL_SUCCEEDED(rc)) {
            lob.reset();
            return statementOutcome(stmt, rc);
        }
    }
    if (lob->null) {
        if (lob->served)
            return SQL_NO_DATA;
        lob->served = true;
        put(indicator, SQLLEN(SQL_NULL_DATA));
        return SQL_SUCCESS;
    }
    const auto onClient = [&] { return lob->bytes.size() - lob->at; };
    if (lob->served && onClient() == 0 && lob->complete)
        return SQL_NO_DATA;
    lob->served = true;
    // What was left before this call, known only while the whole object is on the client.
    const std::size_t leftBefore = onClient();
    // The caller's buffer is filled from the client's, which takes the next piece from the server
    // whenever it runs dry.
    const std::size_t space = std::size_t(std::max<SQLLEN>(room, 0));
    std::size_t given = 0;
    for (;;) {
        const std::size_t n = std::min(space - given, onClient());
        if (target && n > 0)
            std::memcpy(static_cast<char*>(target) + given, lob->bytes.data() + lob->at, n);
        lob->at += n;
        given += n;
        if (given == space || lob->complete)
            break;
        if (const SQLRETURN rc = bringOver(stmt, *lob, limit); !SQL_SUCCEEDED(rc)) {
            lob.reset();
            return statementOutcome(stmt, rc);
        }
    }
    const bool more = onClient() > 0 || !lob->complete;
    if (limit > 0)
        put(indicator, more ? SQLLEN(SQL_NO_TOTAL) : SQLLEN(given));
    else
        put(indicator, SQLLEN(leftBefore));
    if (more)
        return fail(stmt, {"01004", 0, "[IBM][CLI Driver] CLI0002W  Data truncated. SQLSTATE=01004"},
                    SQL_SUCCESS_WITH_INFO);
    return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT record, SQLWCHAR* sqlState,
                                 SQLINTEGER* native, SQLWCHAR* text, SQLSMALLINT textMax, SQLSMALLINT* textLength)
{
    {
        const std::lock_guard lock(state().mutex);
        const auto own = state().diagnostics.find(h);
        if (own != state().diagnostics.end()) {
            if (record < 1 || std::size_t(record) > own->second.size())
                return SQL_NO_DATA;
            const Diagnostic& d = own->second[std::size_t(record - 1)];
            if (sqlState)
                putText(d.state, sqlState, 6, nullptr);
            put(native, d.native);
            return putText(d.text, text, textMax, textLength);
        }
    }
    return REAL(SQLGetDiagRecW)(type, h, record, sqlState, native, text, textMax, textLength);
}

SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT record, SQLSMALLINT field,
                                   SQLPOINTER info, SQLSMALLINT infoMax, SQLSMALLINT* infoLength)
{
    {
        const std::lock_guard lock(state().mutex);
        const auto own = state().diagnostics.find(h);
        if (own != state().diagnostics.end()) {
            const std::vector<Diagnostic>& records = own->second;
            switch (field) {
            case SQL_DIAG_NUMBER:
                put(info, SQLINTEGER(records.size()));
                return SQL_SUCCESS;
            case SQL_DIAG_RETURNCODE:
                put(info, state().returned.count(h) ? state().returned[h] : SQLRETURN(SQL_ERROR));
                return SQL_SUCCESS;
            case SQL_DIAG_CURSOR_ROW_COUNT:
            case SQL_DIAG_ROW_COUNT:
                put(info, SQLLEN(0));
                return SQL_SUCCESS;
            case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
                put(info, SQLINTEGER(SQL_DIAG_UNKNOWN_STATEMENT));
                return SQL_SUCCESS;
            case SQL_DIAG_DYNAMIC_FUNCTION:
                return putText("", static_cast<SQLWCHAR*>(info), infoMax / SQLSMALLINT(sizeof(SQLWCHAR)), infoLength);
            default:
                break;
            }
            if (record < 1 || std::size_t(record) > records.size())
                return SQL_NO_DATA;
            const Diagnostic& d = records[std::size_t(record - 1)];
            const SQLINTEGER wideRoom = infoMax / SQLSMALLINT(sizeof(SQLWCHAR));
            SQLRETURN rc = SQL_SUCCESS;
            switch (field) {
            case SQL_DIAG_SQLSTATE:
                rc = putText(d.state, static_cast<SQLWCHAR*>(info), wideRoom, infoLength);
                break;
            case SQL_DIAG_NATIVE:
                put(info, d.native);
                break;
            case SQL_DIAG_MESSAGE_TEXT:
                rc = putText(d.text, static_cast<SQLWCHAR*>(info), wideRoom, infoLength);
                break;
            case SQL_DIAG_CLASS_ORIGIN:
            case SQL_DIAG_SUBCLASS_ORIGIN:
                rc = putText("ISO 9075", static_cast<SQLWCHAR*>(info), wideRoom, infoLength);
                break;
            case SQL_DIAG_CONNECTION_NAME:
            case SQL_DIAG_SERVER_NAME:
                rc = putText("", static_cast<SQLWCHAR*>(info), wideRoom, infoLength);
                break;
            case SQL_DIAG_ROW_NUMBER:
                put(info, SQLLEN(SQL_ROW_NUMBER_UNKNOWN));
                break;
            case SQL_DIAG_COLUMN_NUMBER:
                put(info, SQLINTEGER(SQL_COLUMN_NUMBER_UNKNOWN));
                break;
            default:
                return SQL_ERROR;
            }
            if (infoLength && (field == SQL_DIAG_SQLSTATE || field == SQL_DIAG_MESSAGE_TEXT || field == SQL_DIAG_CLASS_ORIGIN
                               || field == SQL_DIAG_SUBCLASS_ORIGIN || field == SQL_DIAG_CONNECTION_NAME
                               || field == SQL_DIAG_SERVER_NAME))
                *infoLength = SQLSMALLINT(*infoLength * SQLSMALLINT(sizeof(SQLWCHAR)));
            return rc;
        }
    }
    return REAL(SQLGetDiagFieldW)(type, h, record, field, info, infoMax, infoLength);
}

} // extern "C"
