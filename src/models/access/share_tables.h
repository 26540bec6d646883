// The four share tables by name: who holds a level (a user or a team) on what (a list or a
// namespace). The share records (models/shares) are built on these; models/access reads them as SQL.
#pragma once

namespace tarvolo::models {

enum class Subject { User, Team };
enum class Object { List, Namespace };

struct ShareKind {
  const char* name;      // record name
  const char* table;
  Subject subject;
  Object object;
  const char* id_param;  // path parameter of the share's identifier, or ""
};

// Declared names of the two sides, and the column each is stored in.
inline const char* SubjectField(Subject s) { return s == Subject::User ? "UserID" : "TeamID"; }
inline const char* ObjectField(Object o) { return o == Object::List ? "ListID" : "NamespaceID"; }
inline const char* SubjectColumn(Subject s) { return s == Subject::User ? "user_id" : "team_id"; }
inline const char* ObjectColumn(Object o) { return o == Object::List ? "list_id" : "namespace_id"; }

// The list routes have no "namespace" parameter; the user shares' identifiers keep it as declared.
inline constexpr ShareKind kListUser{"ListUser", "users_list", Subject::User, Object::List, "namespace"};
inline constexpr ShareKind kNamespaceUser{"NamespaceUser", "users_namespace", Subject::User, Object::Namespace, "namespace"};
inline constexpr ShareKind kTeamList{"TeamList", "team_list", Subject::Team, Object::List, ""};
inline constexpr ShareKind kTeamNamespace{"TeamNamespace", "team_namespaces", Subject::Team, Object::Namespace, ""};

}  // namespace tarvolo::models
