#ifndef IBS_FILES_SCOPED_H
#define IBS_FILES_SCOPED_H

// An owner for a resource that the system names by a value rather than a pointer, such as
// a file descriptor or a Windows handle: it closes the value when it goes, unless the value
// was released. It can be moved, never copied. Traits gives the value's type (Value), the
// value that names nothing (invalid()) and the call that closes one (close, true when the
// close reported no error).

template <class Traits> class Scoped {
public:
    using Value = typename Traits::Value;

    Scoped() = default;
    explicit Scoped(Value value) : value_(value) {}
    Scoped(Scoped &&other) noexcept : value_(other.release()) {}
    Scoped &operator=(Scoped &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    Scoped(const Scoped &) = delete;
    Scoped &operator=(const Scoped &) = delete;
    // Only a value that was read, or whose writing already failed, is closed here: its close
    // has nothing left to report.
    ~Scoped() { reset(); }

    [[nodiscard]] Value get() const { return value_; }
    [[nodiscard]] bool valid() const { return value_ != Traits::invalid(); }

    // Gives the value up without closing it.
    [[nodiscard]] Value release()
    {
        const Value value = value_;
        value_ = Traits::invalid();
        return value;
    }

    // Closes what it held, unchecked, and holds value instead.
    void reset(Value value = Traits::invalid())
    {
        const Value previous = value_;
        value_ = value;
        if (previous != Traits::invalid())
            (void)Traits::close(previous);
    }

    // Closes the value and reports whether that worked (a written file's last error may only
    // show here); the owner is empty afterwards either way, so it is never closed twice.
    [[nodiscard]] bool close() { return Traits::close(release()); }

private:
    Value value_ = Traits::invalid();
};

#endif
