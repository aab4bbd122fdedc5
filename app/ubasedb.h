#pragma once

#include "ClientSettings.h"
#include "LoginSession.h"

#include <QObject>
#include <QString>

namespace kw::rpc {
class ClientModule;
class HttpClient;
} // namespace kw::rpc

/// The data module: owns the connection to the data service for the whole run, holds the login
/// context, and digests passwords. One instance, basedb, created at start-up before any window.
class Tbasedb : public QObject
{
    Q_OBJECT

public:
    /// Creates the connection and the remote-function client with the deployment settings and \a settings;
    /// opens no connection (the first call does).
    explicit Tbasedb(const ClientSettings &settings, QObject *parent = nullptr);
    ~Tbasedb() override;

    /// The connection to the data service host.
    kw::rpc::HttpClient *RtcHttpClient1;
    /// The remote-function client every remote table sends its calls through.
    kw::rpc::ClientModule *RtcCl;

    /// The signed-in school's code (column user_id of the account row); empty before a login.
    QString school_code;
    /// The signed-in school's name (column name of the account row); empty before a login.
    QString school_name;
    /// The account's DEPTID: "1" primary school, "2" middle school; empty before a login.
    QString schooltype;

    /// Fills the login context from \a session, once a login succeeded.
    void signIn(const LoginSession &session);

    /// The MD5 digest of \a str converted to the ANSI code page, as 32 lowercase hex digits.
    QString md5str(const QString &str) const;
    /// The code page md5str() converts to.
    QByteArray ansiCodePage() const { return m_ansiCodePage; }

private:
    QByteArray m_ansiCodePage;
};

/// The one data module of the run; set by start-up.
extern Tbasedb *basedb;
