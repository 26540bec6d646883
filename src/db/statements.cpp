/*
 * Runs SQL through SOCI statements that can stay prepared on their connection. Run builds a key
 * from the text and the bound types, finds the statement in the connection's cache or prepares it,
 * writes the parameter values into the statement's own storage, executes it and copies the rows
 * out. Statements with long parameter lists live for one call only. A kept statement is settled
 * after success and dropped after an error, so a failed one is not run again.
 */
#include "db/statements.h"

#include <soci/mysql/soci-mysql.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include "db/engine_internal.h"

namespace tarvolo::db::internal {

Prepared* StatementCache::Find(const std::string& key) {
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  // splice relinks the node without moving the entry, so the iterator and the key view in index_
  // stay valid.
  order_.splice(order_.begin(), order_, it->second);
  return it->second->second.get();
}

Prepared* StatementCache::Add(std::string key, std::unique_ptr<Prepared> p) {
  // The list takes the key first because index_ must view the stored string; a view of the
  // argument would dangle after the return.
  order_.emplace_front(std::move(key), std::move(p));
  index_.emplace(order_.front().first, order_.begin());
  if (order_.size() > kCapacity) {
    // The index entry goes before the list node, since its key is a view into the string that
    // pop_back destroys. Drop keeps the same order.
    index_.erase(order_.back().first);
    order_.pop_back();
  }
  return order_.front().second.get();
}

void StatementCache::Drop(const Prepared* p) {
  for (auto it = order_.begin(); it != order_.end(); ++it) {
    if (it->second.get() != p) continue;
    index_.erase(it->first);
    order_.erase(it);
    return;
  }
}

namespace {

// Statements with long parameter lists are mostly one-off IN lists and multi-row inserts: kept,
// they would only push the statements that do come back out of the cache.
constexpr std::size_t kMaxCachedParams = 32;

// "?" placeholders become SOCI's ":pN"; quoted texts and names are left alone.
std::string ToSoci(const std::string& sql) {
  // Placeholders are numbered from 0: "a = ? AND b = '?'" becomes "a = :p0 AND b = '?'". A doubled
  // quote inside a text closes and reopens it, so the state stays right.
  std::string out;
  out.reserve(sql.size() + 16);
  char quote = 0;
  int n = 0;
  for (char c : sql) {
    if (quote) {
      if (c == quote) quote = 0;
      out += c;
    } else if (c == '\'' || c == '"' || c == '`') {
      quote = c;
      out += c;
    } else if (c == '?') {
      out += ":p" + std::to_string(n++);
    } else {
      out += c;
    }
  }
  return out;
}

// A statement is bound by type, so the kinds of its parameters and columns are part of its key.
std::string KeyOf(const std::string& sql, const Params& params, const std::vector<Col>* cols) {
  std::string key;
  key.reserve(sql.size() + params.size() + (cols ? cols->size() : 0) + 2);
  key += sql;
  key += '\x1f';
  for (const Value& v : params) key += v.IsText() ? 't' : 'i';
  key += '\x1f';
  if (cols) {
    for (Col c : *cols) key += c == Col::Int ? 'i' : 't';
  }
  return key;
}

// Assigns into the existing elements because SOCI holds their addresses since Prepare. The key
// ensures that a cached statement has a slot of the right kind for each parameter.
void SetParams(Prepared& p, const Params& params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    const Value& v = params[i];
    p.inds[i] = v.IsNull() ? soci::i_null : soci::i_ok;
    if (v.IsText()) p.texts[p.param_slot[i]] = v.Text();
    else p.ints[p.param_slot[i]] = v.Int();
  }
}

// SOCI keeps the addresses passed to use and into, and a deque's push_back leaves earlier elements
// where they are; a vector could move them. Slots count per kind: parameters int, text, int get
// slots 0, 0, 1.
std::unique_ptr<Prepared> Prepare(Conn& c, const std::string& sql, const Params& params, const std::vector<Col>* cols) {
  auto p = std::make_unique<Prepared>(c.session);
  for (const Value& v : params) {
    p->inds.push_back(soci::i_ok);
    if (v.IsText()) {
      p->texts.emplace_back();
      p->param_slot.push_back(p->texts.size() - 1);
      p->st.exchange(soci::use(p->texts.back(), p->inds.back()));
    } else {
      p->ints.push_back(0);
      p->param_slot.push_back(p->ints.size() - 1);
      p->st.exchange(soci::use(p->ints.back(), p->inds.back()));
    }
  }
  if (cols) {
    for (Col col : *cols) {
      p->inds.push_back(soci::i_ok);
      if (col == Col::Int) {
        p->ints.push_back(0);
        p->col_slot.push_back(p->ints.size() - 1);
        p->st.exchange(soci::into(p->ints.back(), p->inds.back()));
      } else {
        p->texts.emplace_back();
        p->col_slot.push_back(p->texts.size() - 1);
        p->st.exchange(soci::into(p->texts.back(), p->inds.back()));
      }
    }
  }
  p->st.alloc();
  p->st.prepare(ToSoci(sql));
  p->st.define_and_bind();
  return p;
}

void Execute(Prepared& p, std::size_t first_into, const std::vector<Col>* cols, std::vector<Row>* rows,
             int64_t* affected) {
  if (cols) {
    // Executes without fetching, so the first fetch in the loop delivers the first row.
    p.st.execute(false);
    while (p.st.fetch()) {
      Row row;
      row.reserve(cols->size());
      for (std::size_t i = 0; i < cols->size(); ++i) {
        // Column indicators follow those of the parameters: with two parameters, the first
        // column's is inds[2].
        if (p.inds[first_into + i] == soci::i_null) row.emplace_back();
        else if ((*cols)[i] == Col::Int) row.emplace_back(static_cast<int64_t>(p.ints[p.col_slot[i]]));
        else row.emplace_back(p.texts[p.col_slot[i]]);
      }
      rows->push_back(std::move(row));
    }
  } else {
    p.st.execute(true);
  }
  if (affected) *affected = p.st.get_affected_rows();
}

// A kept statement must hold nothing between runs: SQLite's would keep its read snapshot (and
// block checkpoints), MySQL's the whole result it read.
void Settle(Prepared& p, DBType type) {
  if (type == DBType::SQLite) {
    // Resetting twice is harmless, so SOCI's own reset before the next run may stay.
    sqlite_api::sqlite3_reset(static_cast<soci::sqlite3_statement_backend*>(p.st.get_backend())->stmt_);
  } else { static_cast<soci::mysql_statement_backend*>(p.st.get_backend())->clean_up();
  }
}

}  // namespace

web::ErrorPtr Run(Shared& sh, Conn& c, const std::string& sql, const Params& params, const std::vector<Col>* cols,
                  std::vector<Row>* rows, int64_t* affected) {
  LogStatement(sh, sql, params);
  Prepared* kept = nullptr;
  try {
    std::unique_ptr<Prepared> once;
    Prepared* p = nullptr;
    if (params.size() <= kMaxCachedParams) {
      std::string key = KeyOf(sql, params, cols);
      // kept stays null if Prepare throws, because Add has not run yet; the handlers then have
      // nothing to drop.
      p = kept = c.statements.Find(key);
      if (!p) p = kept = c.statements.Add(std::move(key), Prepare(c, sql, params, cols));
    } else {
      once = Prepare(c, sql, params, cols);
      p = once.get();
    }
    SetParams(*p, params);
    Execute(*p, params.size(), cols, rows, affected);
    if (kept) Settle(*p, c.type);
    return nullptr;
  } catch (const soci::soci_error& e) {
    if (kept) c.statements.Drop(kept);
    // An ordinary statement error leaves the flag alone; only a lost MySQL connection sets it.
    if (c.type == DBType::MySQL && !c.session.is_connected()) c.broken = true;
    return DBError(e.get_error_message(), params, Classify(e));
  } catch (const std::exception& e) {
    if (kept) c.statements.Drop(kept);
    return DBError(e.what(), params);
  }
}

}  // namespace tarvolo::db::internal
