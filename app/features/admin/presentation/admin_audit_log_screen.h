#pragma once

#include "core/di/app_container.h"
#include "core/di/async_state.h"
#include "features/audit/domain/audit_log_entry.h"

#include <QWidget>

#include <memory>

class QVBoxLayout;

namespace quorvel {

class AdminTable;
class AppBar;
class AppButton;

// One lab's audit entries as a table, loaded when it opens and on every refresh.
class AuditLogTable : public QWidget
{
    Q_OBJECT
public:
    enum class Content { loading, error, empty, entries };
    AuditLogTable(AppContainer &container, QString ownerId, QWidget *parent = nullptr);

    Content content() const { return m_content; }
    QString countLine() const;
    QString errorText() const;
    AdminTable *table() const { return m_table; }
    void refresh();

    // "1 recorded action", "0 recorded actions".
    static QString countText(int count);

private:
    void showState();

    AppContainer &m_container;
    QString m_ownerId;
    std::shared_ptr<AsyncState<QList<AuditLogEntry>>> m_state;
    Content m_content = Content::loading;
    QVBoxLayout *m_layout;
    QWidget *m_body = nullptr;
    AdminTable *m_table = nullptr;
};

// "Audit Log — <lab name>": the AuditLogTable of one lab.
class AdminAuditLogScreen : public QWidget
{
    Q_OBJECT
public:
    AdminAuditLogScreen(AppContainer &container, QString ownerId, QString labName, QWidget *parent = nullptr);
    AuditLogTable *table() const { return m_table; }
    AppBar *appBar() const { return m_appBar; }

private:
    AppBar *m_appBar;
    AuditLogTable *m_table;
};

} // namespace quorvel
