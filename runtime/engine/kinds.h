// The table of entity kinds: one row per kind with its name, number, base kind,
// factory, default sprite and contact handlers. Kinds register explicitly at
// start-up, so kind numbers follow the registration order and never depend on
// link order.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "entity.h"

namespace hp {

template <class T>
struct KindTag {
  static inline KindId id = -1;
};

// The number of a registered kind.
template <class T>
KindId kind_of() {
  return KindTag<T>::id;
}

using ContactHandler = std::function<void(Entity& self, Entity& other)>;

struct KindInfo {
  std::string name;
  KindId id = -1;
  KindId parent = -1;
  std::function<std::unique_ptr<Entity>()> make;
  std::string sprite;  // default sprite name, may be empty
  // Instances seldom move (walls): overlap queries for the kind use a spatial
  // index rebuilt once per frame phase. Inherited by derived kinds.
  bool static_hint = false;
  std::vector<KindId> self_and_descendants;
  // What a scene file may say of the kind, checked by --check-data (each
  // inherited by derived kinds): fields that hold a scene index of the order,
  // and kinds that an entity of this kind must not be placed overlapping.
  std::vector<std::string> scene_index_fields;
  std::vector<KindId> placed_clear_of;
  // Contact handlers declared by this kind, by the other kind (matched with
  // derived kinds of that other kind).
  std::vector<std::pair<KindId, ContactHandler>> contacts;
};

class KindRegistry {
 public:
  // Register T with base kind Base (use Entity for none).
  template <class T, class Base = Entity>
  KindId add(const std::string& name, const std::string& sprite = "") {
    KindId parent = -1;
    if constexpr (!std::is_same_v<Base, Entity>) parent = KindTag<Base>::id;
    KindId id = add_row(
        name, parent, [] { return std::unique_ptr<Entity>(new T()); }, sprite);
    KindTag<T>::id = id;
    return id;
  }

  // Declare a contact handler of kind T with any entity of kind Other (or derived).
  template <class T, class Other>
  void contact(void (T::*handler)(Other&)) {
    add_contact(KindTag<T>::id, KindTag<Other>::id, [handler](Entity& self, Entity& other) {
      (static_cast<T&>(self).*handler)(static_cast<Other&>(other));
    });
  }

  KindId add_row(const std::string& name, KindId parent, std::function<std::unique_ptr<Entity>()> make,
                 const std::string& sprite);
  void add_contact(KindId self, KindId other, ContactHandler h);

  const KindInfo& info(KindId id) const { return rows_.at(id); }
  KindId find(const std::string& name) const;  // -1 when unknown
  int size() const { return static_cast<int>(rows_.size()); }
  bool derives(KindId k, KindId base) const;  // k is base or derives from it
  // The handler kind `self` uses for contact with kind `other`, resolved through
  // both kinds' ancestry; null when none. Cached after finalize().
  const ContactHandler* contact_handler(KindId self, KindId other) const;
  bool has_contacts(KindId self) const { return !contact_kinds_[self].empty(); }
  const std::vector<KindId>& contact_kinds(KindId self) const { return contact_kinds_[self]; }
  void scene_index_field(KindId k, const std::string& field) { rows_.at(k).scene_index_fields.push_back(field); }
  void placed_clear_of(KindId k, KindId other) { rows_.at(k).placed_clear_of.push_back(other); }
  void set_static(KindId k) {
    rows_.at(k).static_hint = true;
    finalized_ = false;
  }
  void finalize();
  void ensure_finalized() {
    if (!finalized_) finalize();
  }

 private:
  std::vector<KindInfo> rows_;
  std::unordered_map<std::string, KindId> by_name_;
  // [self * n + other] -> handler (or null)
  std::vector<const ContactHandler*> table_;
  std::vector<std::vector<KindId>> contact_kinds_;  // other kinds (exact) self has handlers for
  bool finalized_ = false;
};

}  // namespace hp
