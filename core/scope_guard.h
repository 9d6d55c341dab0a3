#ifndef IBS_CORE_SCOPE_GUARD_H
#define IBS_CORE_SCOPE_GUARD_H

// A guard that undoes, when it goes, what was done to a value that something else holds: a
// frame opened in a BN_CTX, a terminal's echo turned off, a temporary file created. Unlike
// Owned it never frees the value, which lives where its holder put it (the stack, often), so
// it is never mistaken for the value's owner. release() keeps what was done; reset() undoes
// it at once and guards another value. It stays in the scope it guards: it can be neither
// copied nor moved.

template <class T, auto Undo> class ScopeGuard {
public:
    ScopeGuard() = default;
    explicit ScopeGuard(T *value) : value_(value) {}
    ScopeGuard(const ScopeGuard &) = delete;
    ScopeGuard &operator=(const ScopeGuard &) = delete;
    ScopeGuard(ScopeGuard &&) = delete;
    ScopeGuard &operator=(ScopeGuard &&) = delete;
    ~ScopeGuard() { reset(); }

    // The value guarded, which must be there.
    T *operator->() const { return value_; }
    // Whether it guards a value.
    explicit operator bool() const { return value_ != nullptr; }

    void reset(T *value = nullptr)
    {
        T *const previous = value_;
        value_ = value;
        if (previous != nullptr)
            Undo(previous);
    }

    // Gives the value up, what was done to it kept.
    T *release()
    {
        T *const value = value_;
        value_ = nullptr;
        return value;
    }

private:
    T *value_ = nullptr;
};

#endif
