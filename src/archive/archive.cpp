// The archive as its callers see it: a store opened (and migrated), with its appender and reader.
#include "archive.h"

#include "migration.h"

namespace kestrel::archive {

Archive::Archive(std::unique_ptr<Store> store) : store_(std::move(store)) {}

Archive::~Archive() = default;

std::unique_ptr<Archive> Archive::Open(const std::string& where, std::string& why, bool* unreachable) {
    return OpenAs(where, why, unreachable, true);
}

std::unique_ptr<Archive> Archive::OpenToRead(const std::string& where, std::string& why) {
    return OpenAs(where, why, nullptr, false);
}

std::unique_ptr<Archive> Archive::OpenAs(const std::string& where, std::string& why, bool* unreachable,
                                         bool writing) {
    auto store = Store::Open(where, writing, Migrate, why, unreachable);
    if (!store) return nullptr;
    std::unique_ptr<Archive> archive(new Archive(std::move(store)));
    // The appender and the reader prepare their statements.
    const bool prepared = archive->store_->Guarded(
        [&] {
            archive->appender_ = std::make_unique<Appender>(*archive->store_);
            archive->reader_ = std::make_unique<Reader>(*archive->store_);
        },
        why, unreachable);
    if (!prepared) return nullptr;
    return archive;
}

bool Archive::CheckBeforeWriting(std::string& why) {
    const auto damage = store_->Damage();
    if (damage) why = Where() + ": " + *damage;
    return !damage;
}

}  // namespace kestrel::archive
