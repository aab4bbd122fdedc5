#pragma once

#include <QScopeGuard>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kw::service {

/// How a connection pool is used at one moment, for the operator's metrics.
struct PoolUse
{
    int size = 0;    ///< most connections
    int open = 0;    ///< connections open (idle or on loan)
    int inUse = 0;   ///< connections on loan
    int waiting = 0; ///< threads waiting for a connection
};

/// At most a fixed number of database connections, opened on demand and handed to one thread at a time.
template <class Connection>
class ConnectionPool
{
public:
    /// Opens a new connection; throws on failure.
    using Factory = std::function<std::unique_ptr<Connection>()>;

    /// A connection on loan; goes back to the pool when destroyed unless discard() was called.
    class Lease
    {
    public:
        Lease(ConnectionPool &pool, std::unique_ptr<Connection> c) : m_pool(&pool), m_connection(std::move(c)) {}
        // A moved-from lease gives nothing back: only the one holding the connection counts.
        Lease(Lease &&other) noexcept
            : m_pool(std::exchange(other.m_pool, nullptr)), m_connection(std::move(other.m_connection)) {}
        Lease &operator=(Lease &&) = delete;
        ~Lease() { if (m_pool) m_pool->release(std::move(m_connection)); }
        /// The connection.
        Connection &operator*() const { return *m_connection; }
        /// The connection.
        Connection *operator->() const { return m_connection.get(); }
        /// Drops the connection instead of returning it (it is broken).
        void discard() { m_connection.reset(); }

    private:
        ConnectionPool *m_pool;
        std::unique_ptr<Connection> m_connection;
    };

    /// A pool of at most \a size connections made by \a factory.
    ConnectionPool(int size, Factory factory) : m_size(size), m_factory(std::move(factory)) {}

    /// Waits for a free connection, opening one while the pool is below its size.
    Lease acquire()
    {
        std::unique_lock lock(m_mutex);
        if (m_idle.empty() && m_open >= m_size) {
            ++m_waiting;
            publish();
            m_freed.wait(lock, [this] { return !m_idle.empty() || m_open < m_size; });
            --m_waiting;
        }
        ++m_inUse;
        if (!m_idle.empty()) {
            std::unique_ptr<Connection> c = std::move(m_idle.back());
            m_idle.pop_back();
            publish();
            return Lease(*this, std::move(c));
        }
        ++m_open;
        publish();
        lock.unlock();
        // A connection that fails to open gives its place back.
        auto giveBack = qScopeGuard([this] { release(nullptr); });
        std::unique_ptr<Connection> c = m_factory();
        giveBack.dismiss();
        return Lease(*this, std::move(c));
    }

    /// The pool's use now; read without waiting for the pool's lock, so a scrape never queues behind calls.
    PoolUse use() const
    {
        return PoolUse{m_size, m_opened.load(std::memory_order_relaxed), m_leased.load(std::memory_order_relaxed),
                   m_waiters.load(std::memory_order_relaxed)};
    }

private:
    void release(std::unique_ptr<Connection> c)
    {
        {
            std::lock_guard lock(m_mutex);
            --m_inUse;
            if (c)
                m_idle.push_back(std::move(c));
            else
                --m_open;
            publish();
        }
        m_freed.notify_one();
    }

    const int m_size;
    Factory m_factory;
    std::mutex m_mutex;
    std::condition_variable m_freed;
    std::vector<std::unique_ptr<Connection>> m_idle;
    int m_open = 0;
    int m_inUse = 0;
    int m_waiting = 0;
    // Copies of the counts above for use(), written under the lock.
    std::atomic<int> m_opened{0}, m_leased{0}, m_waiters{0};

    void publish()
    {
        m_opened.store(m_open, std::memory_order_relaxed);
        m_leased.store(m_inUse, std::memory_order_relaxed);
        m_waiters.store(m_waiting, std::memory_order_relaxed);
    }
};

} // namespace kw::service
