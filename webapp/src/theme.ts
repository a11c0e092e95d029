import type { ThemeConfig } from 'antd';

export const theme: ThemeConfig = {
  token: {
    colorPrimary: '#2f5bea',
    colorInfo: '#2f5bea',
    colorSuccess: '#16a34a',
    colorWarning: '#d97706',
    colorError: '#dc2626',
    borderRadius: 8,
    fontFamily: "'Inter', system-ui, -apple-system, 'Segoe UI', Roboto, sans-serif",
    fontSize: 14,
    colorBgLayout: '#f4f6fb',
    colorBorderSecondary: '#e6e9f0',
    controlHeight: 34,
  },
  components: {
    Layout: { siderBg: '#0f172a', headerBg: '#ffffff', headerHeight: 56, headerPadding: '0 24px' },
    Menu: {
      darkItemBg: '#0f172a',
      darkSubMenuItemBg: '#0f172a',
      darkItemSelectedBg: '#2f5bea',
      itemBorderRadius: 6,
    },
    Table: { headerBg: '#f8fafc', rowHoverBg: '#f5f8ff', cellPaddingBlock: 10 },
    Card: { paddingLG: 20 },
  },
};
