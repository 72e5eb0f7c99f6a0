// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Resources: the named kinds of cluster objects that `get`, `create` and
// `delete` act on. A kind supports a verb by implementing its refinement.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"

namespace cli {

class Resource {
 public:
  virtual ~Resource() = default;
  virtual std::string Singular() const = 0;
  virtual std::string Plural() const = 0;
  virtual std::vector<std::string> ShortNames() const = 0;
};

class GettableResource : public virtual Resource {
 public:
  virtual std::unique_ptr<Command> Get(const std::string& name, const Loaders& loaders) const = 0;
};

class CreatableResource : public virtual Resource {
 public:
  virtual std::unique_ptr<Command> Create(const std::string& name, const Loaders& loaders) const = 0;
};

class DeletableResource : public virtual Resource {
 public:
  virtual std::unique_ptr<Command> Delete(const std::string& name, const Loaders& loaders) const = 0;
};

class Resources {
 public:
  Resources() = default;
  explicit Resources(std::vector<std::shared_ptr<const Resource>> items) : items_(std::move(items)) {}

  const std::vector<std::shared_ptr<const Resource>>& Items() const { return items_; }
  Resources Gettable() const { return filter<GettableResource>(); }
  Resources Creatable() const { return filter<CreatableResource>(); }
  Resources Deletable() const { return filter<DeletableResource>(); }

 private:
  template <class Refinement>
  Resources filter() const {
    std::vector<std::shared_ptr<const Resource>> out;
    for (const auto& r : items_) {
      if (dynamic_cast<const Refinement*>(r.get()) != nullptr) out.push_back(r);
    }
    return Resources(std::move(out));
  }

  std::vector<std::shared_ptr<const Resource>> items_;
};

// Lower-cases the text, then upper-cases every letter that begins a word.
std::string ToTitleCase(std::string_view text);

}  // namespace cli
