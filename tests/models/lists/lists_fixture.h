// The rights matrix in a fresh database, for the list tests.
#pragma once

#include <memory>
#include <string>

#include "support/rights_fixture.h"

namespace tarvolo::testing {

class ListsDB : public AccountsDB {
 protected:
  using Person = RightsMatrix::Person;

  void SetUp() override {
    AccountsDB::SetUp();
    if (HasFatalFailure()) return;
    matrix = std::make_unique<RightsMatrix>(db_.engine());
  }
  const Person& Named(const std::string& name) const { return matrix->Named(name); }

  // The list reaches the person through a share of the list itself (directly or by a team).
  static bool SharedOneByOne(const Person& p) {
    return p.name.find("of the list") != std::string::npos || p.name.starts_with("list team");
  }

  std::unique_ptr<RightsMatrix> matrix;
};

}  // namespace tarvolo::testing
