// What the shop owes suppliers from credit purchases.
import { PAYABLES } from "../documents/debtKinds";
import { DebtScreen } from "../documents/DebtScreen";

export default function PayablesScreen() {
  return <DebtScreen kind={PAYABLES} />;
}
