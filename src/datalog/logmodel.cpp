/*
 * Shows a LogTable in a Qt grid without copying it. The row and column counts are cached, and the
 * grid only sees a change when reload or rowsAppended runs. Appends become row insertions; any
 * other change resets the model. Integer and real cells are right-aligned, and rows are numbered
 * from 1.
 */
#include "datalog/logmodel.h"

int LogTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rows;
}

int LogTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_cols;
}

QVariant LogTableModel::data(const QModelIndex& index, int role) const {
    // The cached counts bound access, so cells the view has not been told about are never read.
    if (!index.isValid() || index.row() >= m_rows || index.column() >= m_cols) return {};
    if (role == Qt::DisplayRole) return m_table.displayText(index.row(), index.column());
    if (role == Qt::TextAlignmentRole) {
        const auto type = m_table.columns()[size_t(index.column())].type;
        if (type == kamet::LogColumnType::Integer || type == kamet::LogColumnType::Real)
            return int(Qt::AlignRight | Qt::AlignVCenter);
    }
    return {};
}

QVariant LogTableModel::headerData(int section, Qt::Orientation o, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (o == Qt::Horizontal)
        return section < m_cols ? m_table.columns()[size_t(section)].name : QString();
    return section + 1;
}

Qt::ItemFlags LogTableModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// A closed table shows no rows, though its columns stay.
void LogTableModel::reload() {
    beginResetModel();
    m_cols = m_table.columnCount();
    m_rows = m_table.isOpen() ? m_table.rowCount() : 0;
    endResetModel();
}

void LogTableModel::rowsAppended() {
    const int n = m_table.isOpen() ? m_table.rowCount() : 0;
    // A shrunk or unchanged row count, or a different column count, cannot be expressed as an
    // insertion, so the model is reset instead.
    if (n <= m_rows || m_cols != m_table.columnCount()) {
        reload();
        return;
    }
    beginInsertRows({}, m_rows, n - 1);
    m_rows = n;
    endInsertRows();
}
