// What customers owe from credit sales.
import { RECEIVABLES } from "../documents/debtKinds";
import { DebtScreen } from "../documents/DebtScreen";

export default function ReceivablesScreen() {
  return <DebtScreen kind={RECEIVABLES} />;
}
