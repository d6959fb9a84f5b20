#pragma once

#include <memory>
#include <new>

// Storage whose elements are left uninitialised: for arrays that are written in full before
// they are read, so that the threads that write them take the first-touch page faults in
// parallel instead of one thread zeroing them all.
template <class T>
struct uninitialised_allocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = uninitialised_allocator<U>;
    };
    uninitialised_allocator() = default;
    template <class U>
    uninitialised_allocator(const uninitialised_allocator<U>&) noexcept
    {
    }
    template <class U>
    void construct(U* at) noexcept
    {
        ::new (static_cast<void*>(at)) U;
    }
};
