#pragma once
// Read-only grid model over the compact log table: cells are formatted when the grid asks.

#include "datalog/core/logtable.h"

#include <QAbstractTableModel>

class LogTableModel final : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit LogTableModel(const kamet::LogTable& table, QObject* parent = nullptr)
        : QAbstractTableModel(parent), m_table(table) {}

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The table changed in any way (columns, rows removed, a file opened).
    void reload();
    // Rows were appended at the end since the last reload or append.
    void rowsAppended();

  private:
    const kamet::LogTable& m_table;
    int m_rows = 0;
    int m_cols = 0;
};
