// What every storage failure becomes, whichever database is behind it: the
// station is answered 500 and nothing was recorded.
#pragma once

#include <stdexcept>

namespace testserver {

class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace testserver
