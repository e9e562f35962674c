/*
 * A stateless backend: a call either does nothing, raises an error through diag, or, for the one
 * recognised query, reports an empty result. Since prepare is refused and no cursor can open,
 * later calls naming a statement or cursor fail as unknown names, not as refusals.
 */
#include "esql/pg/installation.h"

#include "esql/diag.h"
#include "esql/dialect/dialect.h"

namespace esql::pg {
namespace {

constexpr std::string_view kRefusal =
    "on a PostgreSQL server the installation database only answers the default group";

class Installation final : public Backend {
  public:
    // There is no connection or transaction behind this object, so ending either succeeds
    // silently.
    void disconnect() override {}
    void end_transaction(bool) override {}
    void prepare(const std::string &, const std::string &, IISQLDA *) override { refuse(); }
    void describe(const std::string &name, IISQLDA *) override {
        diag::raise(IIERR_NO_STATEMENT, name);
    }
    void execute_text(const std::string &, const HostValues *) override { refuse(); }
    void execute_prepared(const std::string &name, const IISQLDA *) override {
        diag::raise(IIERR_NO_STATEMENT, name);
    }
    void open_cursor(const std::string &, const std::string &name, const IISQLDA *) override {
        diag::raise(IIERR_NO_STATEMENT, name);
    }
    bool fetch(std::string_view cursor) override {
        diag::raise(IIERR_CURSOR_NOT_OPEN, cursor);
        return false;
    }
    void fetch_into(IISQLDA *) override { diag::raise(IIERR_QUERY_SEQUENCE, "no row fetched"); }
    void close_cursor(const std::string &cursor) override {
        diag::raise(IIERR_CURSOR_NOT_OPEN, cursor);
    }
    // A refused text returns before the row count and end-of-rows state are touched, leaving just
    // the raised error.
    void select_singleton(const std::string &text, const HostValues *) override {
        if (!asks_default_group(text)) {
            refuse();
            return;
        }
        diag::set_rows(0);
        diag::set_end_of_rows();
    }
    // Reports the end again, so a loop over the singleton's rows stops before get_value, which has
    // nothing to give.
    bool next_row() override {
        diag::set_end_of_rows();
        return false;
    }
    void get_value(short, int, void *, short *) override {
        diag::raise(IIERR_QUERY_SEQUENCE, "no row to read");
    }
    void end_singleton() override {}
    void execute_procedure(const std::string &name) override {
        diag::raise(IIERR_NO_PROCEDURE, name);
    }

  private:
    static void refuse() { diag::raise(IIERR_AUTHORIZATION, kRefusal); }

    // "select default_group from iiuser where name=?", in any case and spacing.
    static bool asks_default_group(const std::string &text) {
        // Blanks are dropped, not collapsed: "SELECT default_group FROM iiuser WHERE name = ?"
        // becomes the lower-case, blank-free string compared below. The match is exact, so a
        // trailing semicolon or a quoted name instead of ? is refused.
        std::string words;
        for (char c : dialect::ascii_lower(text)) {
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                words += c;
            }
        }
        return words == "selectdefault_groupfromiiuserwherename=?";
    }
};

}  // namespace

std::unique_ptr<Backend> installation_session() {
    return std::make_unique<Installation>();
}

}  // namespace esql::pg
