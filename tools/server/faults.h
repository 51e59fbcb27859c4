// Switchable faults of the update server, for tests of the updater's
// failure handling. A fault set is a list of rules, one per line:
//
//   status CODE [TARGET]         answer CODE with an empty body
//   redirect FROM TO             302 to TO + the rest of a path starting with FROM
//   corrupt-gzip [TARGET]        serve a gzip stream that fails to inflate
//   wrong-content [TARGET]       serve other content (same length, plain) under the id
//   truncate BYTES [TARGET]      end the body cleanly after BYTES (shorter length announced)
//   cut BYTES [TARGET]           drop the connection after BYTES of the body
//   stall BYTES [TARGET]         stop sending after BYTES, keep the connection open
//   drip MS [TARGET]             send one byte every MS milliseconds, without end
//   bulk-omit [TARGET]           leave matching records out of bulk streams
//   bulk-reverse                 send bulk records in reverse order
//
// TARGET is "*" (everything, the default), "bulk" (bulk requests and every
// record in them), a 64-hex object id (that object's GET and its bulk record)
// or a path prefix starting with "/". Empty lines and lines starting with '#'
// are ignored. Values are plain data: nothing in a rule is executed or used as
// a file name.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orn::Server {

enum class FaultKind {
    status,
    redirect,
    corrupt_gzip,
    wrong_content,
    truncate,
    cut,
    stall,
    drip,
    bulk_omit,
    bulk_reverse
};

struct FaultRule {
    FaultKind kind = FaultKind::status;
    uint64_t value = 0;        // CODE, BYTES or MS
    std::string target = "*";  // see above; for redirect: FROM
    std::string to;            // redirect only
};

class FaultSet {
  public:
    // Parses rules from text (one per line). std::invalid_argument naming the
    // line on a malformed rule.
    static FaultSet parse(std::string_view text);
    // Parses one rule; std::invalid_argument when malformed.
    static FaultRule parse_rule(std::string_view line);

    void add(const FaultRule& rule) { rules_.push_back(rule); }
    void append(const FaultSet& other);
    bool empty() const { return rules_.empty(); }

    // The first rule of `kind` that matches a request for `path` about
    // object `id` (empty when the request names no object); null if none.
    const FaultRule* find(FaultKind kind, std::string_view path, std::string_view id) const;

  private:
    std::vector<FaultRule> rules_;
};

// The summary of the rule syntax above, for --help.
const char* fault_help();

}  // namespace orn::Server
