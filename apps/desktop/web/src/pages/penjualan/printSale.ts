// A stored sale for its detail, edit or receipt, and the reprint under the sale's own cashier.
import { api } from "../../api";
import { printSaleReceipt } from "../../lib/receipt";
import { fetchComplete } from "../documents/fetchDocument";
import { receiptOptions } from "../documents/ui";
import type { SaleDetail } from "./types";

export const fetchSale = (id: string) => fetchComplete<SaleDetail>(api.getSale, id);

export const printSale = (sale: SaleDetail) => printSaleReceipt(sale, receiptOptions(sale.created_by_name));
