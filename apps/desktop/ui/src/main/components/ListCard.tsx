// The card of a page's saved items (words, snippets, dictations): a table with one row per item
// and the item's buttons in its last column, or a sentence while there is none. A refusal of an
// item's button is told on a line of its own under the item, so that it moves only the rows
// below, never a column.
import { Fragment, type Key, type ReactNode } from "react";
import { Card } from "../blocks";

export interface ListCardProps<T> {
  /** Null until the first read: the card stays empty. */
  items: readonly T[] | null;
  /** What an empty list says. */
  empty: ReactNode;
  /**
   * Why the list shown is not the one last asked for (a failed read): in the place of what an
   * empty list says, over the items shown before.
   */
  failure?: ReactNode;
  /** The headings of the columns before the buttons' one. */
  columns: readonly string[];
  itemKey(item: T): Key;
  /** The item's cells, one per column. */
  cells(item: T): ReactNode;
  /** What the buttons' column holds. */
  actions(item: T): ReactNode;
  /** What an item's button came to (a refusal), under the item; nothing for most items. */
  outcome?(item: T): ReactNode;
}

export function ListCard<T>({
  items,
  empty,
  failure,
  columns,
  itemKey,
  cells,
  actions,
  outcome,
}: ListCardProps<T>) {
  return (
    <Card>
      {failure}
      {items &&
        (items.length === 0 ? (
          !failure && <p className="empty">{empty}</p>
        ) : (
          <table className="table">
            <thead>
              <tr>
                {columns.map((column) => (
                  <th key={column}>{column}</th>
                ))}
                <th />
              </tr>
            </thead>
            <tbody>
              {items.map((item) => {
                const told = outcome?.(item);
                return (
                  <Fragment key={itemKey(item)}>
                    <tr>
                      {cells(item)}
                      <td>{actions(item)}</td>
                    </tr>
                    {told && (
                      <tr className="item-outcome">
                        <td colSpan={columns.length + 1}>{told}</td>
                      </tr>
                    )}
                  </Fragment>
                );
              })}
            </tbody>
          </table>
        ))}
    </Card>
  );
}
